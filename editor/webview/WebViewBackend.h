#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto
{

/** One answer of a resource provider: the bytes of a file and their MIME type. */
struct WebViewResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

/** What a back end needs of the component it serves. Every call comes on the message thread. */
class WebViewBackendClient
{
public:
    virtual ~WebViewBackendClient() = default;

    /** The script run at document start in the top frame, before any script of the page. */
    virtual juce::String getUserScript() const = 0;

    /** A message posted by the page's bridge (JSON text of {eventId, payload}). */
    virtual void handlePageMessage (const juce::String& jsonText) = 0;

    /** A main-frame navigation; false cancels it. */
    virtual bool handleNavigation (const juce::String& url) = 0;

    /** The page asked for a new window; it is never opened. */
    virtual void handleNewWindowRequest (const juce::String& url) = 0;

    /** A request of the "juce" scheme; nothing means 404. */
    virtual std::optional<WebViewResource> handleResourceRequest (const juce::String& url) = 0;
};

/** The engine behind a web view: it shows the pages and carries the bridge's messages. */
class WebViewBackend
{
public:
    virtual ~WebViewBackend() = default;

    /** Starts loading a page in the top frame. */
    virtual void loadUrl (const juce::String& url) = 0;

    /** Delivers an event to the page's bridge listeners (JSON text of the payload). */
    virtual void emitEvent (const juce::String& eventId, const std::string& payloadJson) = 0;

    /** The component that shows the page, laid out over the whole web view; none when headless. */
    virtual juce::Component* getViewComponent() { return nullptr; }

    /** Makes the back end a web view uses; the client outlives the back end. */
    using Factory = std::function<std::unique_ptr<WebViewBackend> (WebViewBackendClient&)>;

    /** The factory of new web views: a test's override, else the platform's own. */
    static Factory getFactory();

    /** While alive, new web views use this factory instead of the platform's (tests). */
    class ScopedFactory
    {
    public:
        explicit ScopedFactory (Factory factory);
        ~ScopedFactory();

    private:
        Factory previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedFactory)
    };
};

} // namespace velto
