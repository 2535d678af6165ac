#pragma once

#include "editor/webview/HelperProcess.h"
#include "editor/webview/WebViewBackend.h"

#include <juce_events/juce_events.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <map>
#include <optional>

namespace velto
{

class HelperConnection;

namespace helper
{
struct Frame;
}

/**
    The web view in a real window on Linux: WebKitGTK in a helper process of its own, whose
    plug window is embedded here. When the helper cannot start or stops, the view shows a
    plain message instead and the host carries on.
*/
class WebKitHelperBackend : public WebViewBackend, private juce::AsyncUpdater
{
public:
    /** Starts the helper found next to the module. */
    explicit WebKitHelperBackend (WebViewBackendClient& client);

    /** Starts the given helper executable, waiting as given for it to leave when closing. */
    WebKitHelperBackend (WebViewBackendClient& client, const juce::File& helperExecutable,
                         HelperProcess::ExitWaits exitWaits = HelperProcess::ExitWaits::fromEnvironment());

    ~WebKitHelperBackend() override;

    void loadUrl (const juce::String& url) override;
    void emitEvent (const juce::String& eventId, const std::string& payloadJson) override;
    juce::Component* getViewComponent() override;

    /** True while the helper runs and its window can be shown. */
    bool isAvailable() const noexcept;

    /** The message shown in place of the page; empty while the page is shown. */
    juce::String getMessage() const;

    /** Messages the view shows. */
    static constexpr const char* cannotStartMessage = "The editor's display could not be started.";
    static constexpr const char* stoppedMessage =
        "The editor's display has stopped. Close and reopen the editor to continue.";

    /** The event whose pending copies are replaced by newer ones (the editor's live frame). */
    static constexpr const char* latestOnlyEventId = "veltoFrame";

    static Factory makeFactory();

private:
    class View;

    void handleAsyncUpdate() override;
    void handleFrame (const helper::Frame& frame);
    void fail (const juce::String& message);
    void updateBackground();
    void send (int type, const std::vector<std::uint8_t>& payload, bool latestOnly = false);

    WebViewBackendClient& client;
    std::unique_ptr<View> view;
    std::unique_ptr<HelperProcess> process;
    std::unique_ptr<HelperConnection> connection;
    int processId = -1;
    std::optional<juce::Colour> background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebKitHelperBackend)
};

} // namespace velto
