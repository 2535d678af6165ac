/*
 * Stands in for a real web view by passing simulated page actions to the client and keeping what
 * the client sends back. Page events are built up in layers: invokeFromPage wraps a call in an
 * event, emitFromPage turns that into JSON text, and postFromPage hands the text to the client.
 * Loads and page navigations share navigate, so the client's decision applies to both. The most
 * recently made instance is kept in a plain pointer without a lock.
 */
#include "editor/webview/HeadlessWebViewBackend.h"

#include "editor/webview/BridgeScript.h"

namespace velto
{

namespace
{
// Does not own the object; the destructor clears it so that getLast never returns a destroyed back
// end.
HeadlessWebViewBackend* lastMade = nullptr;
}

HeadlessWebViewBackend::HeadlessWebViewBackend (WebViewBackendClient& c) : client (c)
{
    lastMade = this;
}

HeadlessWebViewBackend::~HeadlessWebViewBackend()
{
    // A newer back end may have taken the place since, and destroying an older one must leave that
    // pointer alone.
    if (lastMade == this)
        lastMade = nullptr;
}

void HeadlessWebViewBackend::loadUrl (const juce::String& url)
{
    // Recorded before the client decides, so a refused address still appears among the load
    // requests while currentUrl keeps its old value.
    loadRequests.add (url);
    navigate (url);
}

void HeadlessWebViewBackend::emitEvent (const juce::String& eventId, const std::string& payloadJson)
{
    // Parsed back, as the page's bridge does, so a test sees exactly what the page would.
    events.push_back (
        {eventId, juce::JSON::parse (juce::String::fromUTF8 (payloadJson.data(), (int)payloadJson.size()))});
}

void HeadlessWebViewBackend::postFromPage (const juce::String& jsonText)
{
    client.handlePageMessage (jsonText);
}

void HeadlessWebViewBackend::emitFromPage (const juce::String& eventId, const juce::var& payload)
{
    // The raw pointer is not leaked: juce::var takes a counted reference to the object when it is
    // wrapped below.
    auto* message = new juce::DynamicObject();
    message->setProperty ("eventId", eventId);
    message->setProperty ("payload", payload);
    postFromPage (BridgeScript::toJson (juce::var (message)));
}

void HeadlessWebViewBackend::invokeFromPage (const juce::String& name, const juce::var& params,
                                             const juce::var& resultId)
{
    auto* call = new juce::DynamicObject();
    call->setProperty ("name", name);
    call->setProperty ("params", params);
    call->setProperty ("resultId", resultId);
    emitFromPage ("__juce__invoke", juce::var (call));
}

bool HeadlessWebViewBackend::navigate (const juce::String& url)
{
    // The client is asked before currentUrl changes, so a refusal leaves the shown address as it
    // was.
    if (!client.handleNavigation (url))
        return false;

    currentUrl = url;
    return true;
}

void HeadlessWebViewBackend::requestNewWindow (const juce::String& url)
{
    client.handleNewWindowRequest (url);
}

std::optional<WebViewResource> HeadlessWebViewBackend::requestResource (const juce::String& url)
{
    return client.handleResourceRequest (url);
}

std::vector<HeadlessWebViewBackend::Event> HeadlessWebViewBackend::getEvents (const juce::String& id) const
{
    std::vector<Event> matching;

    // Matching events are copied, so the result stays valid after clearEvents, unlike the
    // reference the overload without an id returns.
    for (const auto& event : events)
        if (event.id == id)
            matching.push_back (event);

    return matching;
}

WebViewBackend::Factory HeadlessWebViewBackend::makeFactory()
{
    return [] (WebViewBackendClient& c) { return std::make_unique<HeadlessWebViewBackend> (c); };
}

HeadlessWebViewBackend* HeadlessWebViewBackend::getLast()
{
    return lastMade;
}

} // namespace velto
