/*
 * Joins a page and native code: messages from the back end come in as JSON text, are checked, and
 * go to a native function or to the event listeners, while events and function results go back
 * through emitEvent(). Options is a value type whose with... methods each return a changed copy,
 * and the component keeps its own constant copy. The back end gets this object as its client and
 * may call it while being built, so the options and the user script must be ready before it.
 * Native functions may complete late or from another thread; their replies are brought to the
 * message thread and reach the view only while it lives.
 */
#include "editor/webview/WebBrowserComponent.h"

#include "editor/json/BoundedJson.h"
#include "editor/json/JsonText.h"
#include "editor/webview/BridgeScript.h"
#include "editor/webview/WebViewDiagnostics.h"

#include <atomic>

namespace velto
{

namespace
{
const juce::String invokeEventId{"__juce__invoke"};
const juce::String completeEventId{"__juce__complete"};

// The bridge's messages nest a few levels; a deeper one is dropped before the parser's
// recursion could exhaust the stack of the host's message thread.
constexpr int maxPageMessageDepth = 64;

// Property reads below count on this: a string, number, null or array from the page gives false,
// and the message is dropped.
bool isPlainObject (const juce::var& v)
{
    return v.getDynamicObject() != nullptr && !v.isArray();
}
} // namespace

//==============================================================================
WebBrowserComponent::Options WebBrowserComponent::Options::withBackend (Backend) const
{
    // The argument has no effect; returning a copy keeps the call usable in a chain.
    return *this;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

WebBrowserComponent::Options
WebBrowserComponent::Options::withInitialisationData (const juce::String& name, const juce::var& value) const
{
    auto copy = *this;
    // A fresh object, so copies of these options never share their data.
    auto* data = new juce::DynamicObject (*initialisationData.getDynamicObject());
    // The var now holds the new object by reference count, which keeps the raw pointer valid for
    // the lines below.
    copy.initialisationData = juce::var (data);

    // Values under one name pile up: adding 1 and then 2 under "a" gives [1, 2]. The list is
    // copied out, extended and put back, so the options this was called on keep theirs as it was.
    juce::Array<juce::var> values;

    if (auto* existing = data->getProperty (name).getArray())
        values = *existing;

    values.add (value);
    data->setProperty (name, values);
    return copy;
}

WebBrowserComponent::Options
WebBrowserComponent::Options::withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> origin) const
{
    auto copy = *this;
    // Both are replaced together: a second call without an origin clears the one set before.
    copy.resourceProvider = std::move (provider);
    copy.allowedOrigin = std::move (origin);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name,
                                                                               NativeFunction function) const
{
    auto copy = *this;
    // A second function under the same name replaces the first.
    copy.nativeFunctions[name.toString()] = std::move (function);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener (const juce::Identifier& eventId,
                                                                              EventListener listener) const
{
    auto copy = *this;
    // Unlike functions, listeners add up: several for one id are all kept, in the order they were
    // added.
    copy.eventListeners.emplace_back (eventId.toString(), std::move (listener));
    return copy;
}

//==============================================================================
WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options{}) {}

WebBrowserComponent::WebBrowserComponent (const Options& o)
    : options (o),
      userScript (o.isNativeIntegrationEnabled() ? BridgeScript::makeUserScript (o.getInitialisationData())
                                                 : juce::String()),
      alive (std::make_shared<WebBrowserComponent*> (this))
{
    setOpaque (false);
    // The factory may call getUserScript() before it returns, as the helper back end does, so this
    // has to come after the member initialisers.
    backend = WebViewBackend::getFactory() (*this);

    if (auto* view = backend->getViewComponent())
        addAndMakeVisible (view);
}

WebBrowserComponent::~WebBrowserComponent()
{
    *alive = nullptr;
    // Destroyed while this object is still whole, since the back end holds a reference to it as
    // its client. A completion that arrives meanwhile finds the null set above and is dropped.
    backend.reset();
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    // The closing slash matters: handleResourceRequest() reuses it as the first character of the
    // path.
    return "juce://juce.backend/";
}

void WebBrowserComponent::goToURL (const juce::String& url)
{
    backend->loadUrl (url);
}

bool WebBrowserComponent::pageAboutToLoad (const juce::String&)
{
    // Lets every navigation through; a subclass overrides this to cancel some.
    return true;
}

void WebBrowserComponent::newWindowAttemptingToLoad (const juce::String&) {}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId,
                                                       const juce::var& object)
{
    // This is the component's own flag, not that of its parents. An event sent while it is hidden
    // is dropped, not kept for later.
    if (isVisible())
        emitEvent (eventId.toString(), object);
}

void WebBrowserComponent::emitEvent (const juce::String& eventId, const juce::var& object)
{
    if (!options.isNativeIntegrationEnabled())
        return;

    WebViewDiagnostics::recordEventToPage (eventId);
    backend->emitEvent (eventId, JsonText::write (object));
}

void WebBrowserComponent::resized()
{
    if (auto* view = backend->getViewComponent())
        view->setBounds (getLocalBounds());
}

void WebBrowserComponent::paint (juce::Graphics&) {}

//==============================================================================
juce::String WebBrowserComponent::getUserScript() const
{
    return userScript;
}

// For example {"eventId": "__juce__invoke", "payload": {"name": "f", "params": [1], "resultId":
// 7}} calls f with [1], and its result goes back with promiseId 7. Any other eventId goes to the
// listeners.
void WebBrowserComponent::handlePageMessage (const juce::String& jsonText)
{
    if (!options.isNativeIntegrationEnabled())
        return;

    const auto message = parseBoundedJson (jsonText, maxPageMessageDepth);

    if (!isPlainObject (message))
        return;

    const auto eventId = message.getProperty ("eventId", {});

    if (!eventId.isString())
        return;

    const auto payload = message.getProperty ("payload", {});
    WebViewDiagnostics::recordPageMessage (eventId.toString(), payload);

    // The invoke id is reserved: this returns before the loop, so a listener registered under it
    // is never called.
    if (eventId.toString() == invokeEventId)
    {
        invokeNativeFunction (payload);
        return;
    }

    for (const auto& [id, listener] : options.getEventListeners())
        if (id == eventId.toString() && listener != nullptr)
            listener (payload);
}

void WebBrowserComponent::invokeNativeFunction (const juce::var& payload)
{
    if (!isPlainObject (payload))
        return;

    const auto name = payload.getProperty ("name", {});

    if (!name.isString())
        return;

    const auto& functions = options.getNativeFunctions();
    const auto found = functions.find (name.toString());

    // An unknown function gets no completion: the page's own time-out answers the call.
    if (found == functions.end() || found->second == nullptr)
        return;

    NativeFunctionArguments arguments;

    // Missing params, or params that are not an array, mean a call with no arguments.
    if (auto* params = payload.getProperty ("params", {}).getArray())
        arguments = *params;

    // Handed back untouched as promiseId, so the page can match the reply to its call.
    const auto resultId = payload.getProperty ("resultId", {});
    std::weak_ptr<WebBrowserComponent*> weak = alive;
    // A std::function can be copied, so the flag is shared: all copies of one completion count as
    // one.
    auto done = std::make_shared<std::atomic<bool>> (false);

    found->second (arguments,
                   [weak, resultId, done] (juce::var result)
                   {
                       // exchange() returns the old value: the first call sees false and goes on,
                       // a second sees true and stops, even when two threads call at once.
                       if (done->exchange (true))
                           return;

                       auto reply = juce::var (new juce::DynamicObject());
                       reply.getDynamicObject()->setProperty ("promiseId", resultId);
                       reply.getDynamicObject()->setProperty ("result", std::move (result));

                       auto deliver = [weak, reply]
                       {
                           // The view may be gone by the time a late reply comes.
                           if (const auto owner = weak.lock(); owner != nullptr && *owner != nullptr)
                               (*owner)->emitEvent (completeEventId, reply);
                       };

                       // The view and its back end are used on the message thread only. A function
                       // that completes there replies at once; from another thread the reply is
                       // posted.
                       if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                           deliver();
                       else
                           juce::MessageManager::callAsync (std::move (deliver));
                   });
}

bool WebBrowserComponent::handleNavigation (const juce::String& url)
{
    return pageAboutToLoad (url);
}

void WebBrowserComponent::handleNewWindowRequest (const juce::String& url)
{
    newWindowAttemptingToLoad (url);
}

std::optional<WebBrowserComponent::Resource>
WebBrowserComponent::handleResourceRequest (const juce::String& url)
{
    const auto& provider = options.getResourceProvider();
    const auto root = getResourceProviderRoot();

    if (provider == nullptr || !url.startsWith (root))
        return std::nullopt;

    // The provider sees the path from its "/" on, the query included.
    return provider (url.substring (root.length() - 1));
}

} // namespace velto
