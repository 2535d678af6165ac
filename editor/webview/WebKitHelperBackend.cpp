/*
 * Runs the web engine in a child process, talks to it in typed frames over a socket pair, and
 * embeds its X window in the view. The connection's callback only triggers an async update, so
 * incoming frames are handled on the message thread, where they become calls on the client and,
 * for navigations and resources, replies. A null connection marks a back end that never started or
 * has failed: sends then do nothing and the view shows a message. Closing keeps a fixed order:
 * embedded window, connection, process.
 */
#include "editor/webview/WebKitHelperBackend.h"

#include "editor/webview/HelperConnection.h"
#include "editor/webview/HelperProcess.h"
#include "editor/webview/WebViewDiagnostics.h"

#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace velto
{

using helper::MessageType;
using helper::PayloadReader;
using helper::PayloadWriter;

namespace
{
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}
} // namespace

//==============================================================================
class WebKitHelperBackend::View : public juce::Component
{
public:
    // The callback runs on every resize, which also gives the owner its chance to look at the
    // background again.
    explicit View (std::function<void()> onLayout) : layoutChanged (std::move (onLayout))
    {
        setInterceptsMouseClicks (true, true);
    }

    /** What the window behind shows (its top-left pixel), so the helper's window matches it
        wherever the page has not drawn yet. */
    std::optional<juce::Colour> getBackgroundBehind() const
    {
        for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
        {
            // The ancestor's own painting only: its children (this view among them) do not count.
            juce::Image pixel (juce::Image::ARGB, 1, 1, true);
            // Drawn at the ancestor's own origin, so the colour is that of its top-left corner,
            // not of the spot below this view.
            juce::Graphics g (pixel);
            p->paint (g);

            // An ancestor that paints nothing there, as WebBrowserComponent does, leaves the pixel
            // transparent, and the search goes one level up.
            if (const auto colour = pixel.getPixelAt (0, 0); colour.isOpaque())
                return colour;
        }

        return std::nullopt;
    }

    void embed (unsigned long windowId)
    {
        // The flags let the window take keyboard focus but not resize this component, so the size
        // stays with the editor's layout.
        embedded = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
        addAndMakeVisible (*embedded);
        // Gives the new window its bounds at once; otherwise it would have none until the next
        // resize.
        resized();
    }

    // An empty text only takes the embedded window away, which is how the destructor uses it.
    void showMessage (const juce::String& text)
    {
        // Removed first, so the helper's window is handed back before the helper goes.
        embedded.reset();
        message = text;
        setOpaque (true);
        repaint();
    }

    const juce::String& getMessage() const noexcept { return message; }

    void resized() override
    {
        if (embedded != nullptr)
            embedded->setBounds (getLocalBounds());

        if (layoutChanged != nullptr)
            layoutChanged();
    }

    void paint (juce::Graphics& g) override
    {
        if (message.isEmpty())
            return;

        // On the editor's own ground, so the message reads as part of its theme.
        const auto ground = getBackgroundBehind().value_or (juce::Colour (0xff101218));
        g.fillAll (ground);
        g.setColour (ground.contrasting (0.7f));
        g.setFont (16.0f);
        g.drawFittedText (message, getLocalBounds().reduced (32), juce::Justification::centred, 4);
    }

private:
    std::function<void()> layoutChanged;
    // Null until the helper's ready frame, and again after showMessage().
    std::unique_ptr<juce::XEmbedComponent> embedded;
    juce::String message;
};

//==============================================================================
WebKitHelperBackend::WebKitHelperBackend (WebViewBackendClient& c)
    : WebKitHelperBackend (c, HelperProcess::findNextToModule())
{
}

// A step that fails calls fail() and returns, so the object is always built: the caller learns of
// it from isAvailable() or getMessage(), not from an exception.
WebKitHelperBackend::WebKitHelperBackend (WebViewBackendClient& c, const juce::File& helperExecutable,
                                          HelperProcess::ExitWaits exitWaits)
    : client (c), view (std::make_unique<View> ([this] { updateBackground(); }))
{
    // The helper's window can only be embedded in an X display.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        fail (cannotStartMessage);
        return;
    }

    int sockets[2] = {-1, -1};

    // Close-on-exec keeps both ends out of other programs the host may start; HelperProcess gives
    // the child its end as fd 3.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    {
        fail (cannotStartMessage);
        return;
    }

    // The child's end stays ours to close, and is closed whether or not the start worked. While a
    // copy were open here, the helper's exit would not show as the end of the stream on
    // sockets[0].
    process = std::make_unique<HelperProcess> (helperExecutable, sockets[1], exitWaits);
    ::close (sockets[1]);

    if (!process->isStarted())
    {
        ::close (sockets[0]);
        process.reset();
        fail (cannotStartMessage);
        return;
    }

    // Kept apart from the process object, so that the end can still be recorded once that object
    // is gone.
    processId = process->getProcessId();
    WebViewDiagnostics::recordHelperStarted (processId);
    // From here the connection owns sockets[0], and resetting it closes our end.
    connection = std::make_unique<HelperConnection> (sockets[0], [this] { triggerAsyncUpdate(); });
    // Sent from the constructor, so it goes ahead of any loadUrl() and the bridge is known before
    // the first page. This calls the client while the client may itself still be under
    // construction.
    send (static_cast<int> (MessageType::setUserScript),
          PayloadWriter().text (client.getUserScript().toStdString()).get());
}

WebKitHelperBackend::~WebKitHelperBackend()
{
    view->showMessage ({});
    // The closed socket is the helper's cue to leave, so it comes before the process object, whose
    // destructor waits for that exit. The other way round, the wait would run out and the helper
    // would be killed.
    connection.reset();
    process.reset();
    // Comes after the connection has gone, as that could still trigger another update.
    cancelPendingUpdate();

    if (processId > 0)
        WebViewDiagnostics::recordHelperEnded (processId);
}

juce::Component* WebKitHelperBackend::getViewComponent()
{
    // The same component for the whole life of the back end; a failure changes only what it shows,
    // so the pointer stays good.
    return view.get();
}

bool WebKitHelperBackend::isAvailable() const noexcept
{
    // Turns false as soon as the connection closes, which can be a moment before
    // handleAsyncUpdate() puts up the message.
    return connection != nullptr && !connection->isClosed();
}

juce::String WebKitHelperBackend::getMessage() const
{
    return view->getMessage();
}

void WebKitHelperBackend::send (int type, const std::vector<std::uint8_t>& payload, bool latestOnly)
{
    // After a failure there is no connection, so loadUrl() and emitEvent() can still be called and
    // simply do nothing.
    if (connection != nullptr)
        connection->send (static_cast<MessageType> (type), payload, latestOnly);
}

void WebKitHelperBackend::loadUrl (const juce::String& url)
{
    send (static_cast<int> (MessageType::loadUrl), PayloadWriter().text (url.toStdString()).get());
}

void WebKitHelperBackend::emitEvent (const juce::String& eventId, const std::string& payloadJson)
{
    // The JSON goes as it is: the helper hands it to the page's bridge as an argument, so it is
    // neither quoted into a script here nor parsed as one there.
    send (static_cast<int> (MessageType::emitEvent),
          PayloadWriter().text (eventId.toStdString()).text (payloadJson).get(),
          eventId == latestOnlyEventId);
}

void WebKitHelperBackend::updateBackground()
{
    if (connection == nullptr)
        return;

    // The stored colour starts empty, so the first one found is always sent; after that only a
    // change is. When nothing opaque is found, the helper keeps the last colour.
    if (const auto colour = view->getBackgroundBehind(); colour.has_value() && colour != background)
    {
        background = colour;
        send (static_cast<int> (MessageType::setBackground), PayloadWriter().u32 (colour->getARGB()).get());
    }
}

void WebKitHelperBackend::fail (const juce::String& message)
{
    WebViewDiagnostics::recordFailure (message);
    view->showMessage (message);

    // The helper is gone or going: close our end and reap it now.
    connection.reset();
    // After the connection, for the same reason as in the destructor: the wait relies on a closed
    // socket.
    process.reset();

    // Set back to -1 so the destructor does not record the same end twice. When nothing was
    // started it is -1 already and nothing is recorded.
    if (processId > 0)
        WebViewDiagnostics::recordHelperEnded (std::exchange (processId, -1));
}

void WebKitHelperBackend::handleAsyncUpdate()
{
    if (connection == nullptr)
        return;

    for (const auto& frame : connection->takeReceived())
    {
        handleFrame (frame);

        // A client callback that runs a message loop can let a nested update in, and that one may
        // have called fail().
        if (connection == nullptr)
            return;
    }

    // Looked at only after the loop, so frames that came in before the helper stopped are still
    // handled.
    if (connection->isClosed())
        fail (stoppedMessage);
}

void WebKitHelperBackend::handleFrame (const helper::Frame& frame)
{
    // Fields must be read in the order they were written. Each case reads all of its fields first
    // and then asks isComplete(), so a malformed frame has no effect.
    PayloadReader reader{frame.payload};

    switch (static_cast<MessageType> (frame.type))
    {
    case MessageType::ready:
    {
        const auto windowId = reader.u64();

        // In X, 0 stands for no window, so there would be nothing to embed.
        if (reader.isComplete() && windowId != 0)
            view->embed (static_cast<unsigned long> (windowId));

        return;
    }

    case MessageType::navigationRequest:
    {
        const auto id = reader.u64();
        const auto url = fromUtf8 (reader.text());

        if (!reader.isComplete())
            return;

        // The id goes back with the answer, so the helper can tell which navigation it decides.
        const bool allowed = client.handleNavigation (url);
        send (static_cast<int> (MessageType::navigationDecision),
              PayloadWriter().u64 (id).u8 (allowed ? 1 : 0).get());
        return;
    }

    case MessageType::resourceRequest:
    {
        const auto id = reader.u64();
        const auto url = fromUtf8 (reader.text());

        if (!reader.isComplete())
            return;

        const auto resource = client.handleResourceRequest (url);
        PayloadWriter reply;
        reply.u64 (id);

        // A reply is the id, a status, the MIME type and the data. The 404 below keeps all four
        // fields, with the last two empty, so both kinds are read alike.
        if (resource.has_value())
            reply.u32 (200)
                .text (resource->mimeType.toStdString())
                .bytes (resource->data.data(), resource->data.size());

        // Refused rather than dropped by the connection, which would leave the page waiting.
        if (!resource.has_value() || reply.get().size() > helper::maxPayloadSize)
            reply = PayloadWriter().u64 (id).u32 (404).text ("").bytes (nullptr, 0);

        send (static_cast<int> (MessageType::resourceResponse), reply.get());
        return;
    }

    case MessageType::scriptMessage:
    {
        const auto text = reader.text();

        if (reader.isComplete())
            client.handlePageMessage (fromUtf8 (text));

        return;
    }

    case MessageType::newWindowRequest:
    {
        const auto url = fromUtf8 (reader.text());

        if (reader.isComplete())
            client.handleNewWindowRequest (url);

        return;
    }

    // The default also takes numbers that no enumerator names, which the cast above lets through.
    case MessageType::setBackground:
    case MessageType::setUserScript:
    case MessageType::loadUrl:
    case MessageType::evaluateScript:
    case MessageType::emitEvent:
    case MessageType::navigationDecision:
    case MessageType::resourceResponse:
    default:
        return; // not ours to receive: dropped
    }
}

WebViewBackend::Factory WebKitHelperBackend::makeFactory()
{
    return [] (WebViewBackendClient& c) { return std::make_unique<WebKitHelperBackend> (c); };
}

} // namespace velto
