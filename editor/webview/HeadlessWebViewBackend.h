#pragma once

#include "editor/webview/WebViewBackend.h"

#include <vector>

namespace velto
{

/**
    A web-view back end with no page, no process and no display, for tests: it takes the
    JSON text the page's bridge would post and records what the page would receive.
*/
class HeadlessWebViewBackend : public WebViewBackend
{
public:
    struct Event
    {
        juce::String id;
        juce::var payload;
    };

    explicit HeadlessWebViewBackend (WebViewBackendClient& client);
    ~HeadlessWebViewBackend() override;

    void loadUrl (const juce::String& url) override;
    void emitEvent (const juce::String& eventId, const std::string& payloadJson) override;

    /** What the page's bridge would post: JSON text of {eventId, payload}. */
    void postFromPage (const juce::String& jsonText);

    /** The page emits an event, as `window.__JUCE__.backend.emitEvent` does. */
    void emitFromPage (const juce::String& eventId, const juce::var& payload);

    /** The page calls a native function, as a `__juce__invoke` event. */
    void invokeFromPage (const juce::String& name, const juce::var& params, const juce::var& resultId);

    /** A main-frame navigation the page starts; true when the view lets it go ahead. */
    bool navigate (const juce::String& url);

    /** The page asks for a new window. */
    void requestNewWindow (const juce::String& url);

    /** A request of the "juce" scheme, answered as the page would see it. */
    std::optional<WebViewResource> requestResource (const juce::String& url);

    /** The script injected at document start (the initialisation data and the bridge). */
    juce::String getUserScript() const { return client.getUserScript(); }

    /** Every address given to loadUrl, and the one now shown (after navigation decisions). */
    const juce::StringArray& getLoadRequests() const noexcept { return loadRequests; }
    const juce::String& getCurrentUrl() const noexcept { return currentUrl; }

    /** Events delivered to the page, in order, completions included. */
    const std::vector<Event>& getEvents() const noexcept { return events; }
    std::vector<Event> getEvents (const juce::String& id) const;
    void clearEvents() { events.clear(); }

    /** The factory that makes headless back ends; the last one made is `getLast`. */
    static Factory makeFactory();
    static HeadlessWebViewBackend* getLast();

private:
    WebViewBackendClient& client;
    juce::StringArray loadRequests;
    juce::String currentUrl;
    std::vector<Event> events;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadlessWebViewBackend)
};

} // namespace velto
