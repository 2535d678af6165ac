#pragma once

#include "editor/webview/WebViewBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velto
{

/**
    A component showing web pages, with the page-side bridge `window.__JUCE__`: native
    functions the page can call, events in both directions, initialisation data, and a
    resource provider answering the "juce" scheme.

    The framework's own web browser of this version offers none of these, so the editor
    has its own. Pages are shown by a back end (WebViewBackend): a web-engine helper
    process in a real window, or a headless one in tests.
*/
class WebBrowserComponent : public juce::Component, private WebViewBackendClient
{
public:
    using Resource = WebViewResource;

    /** Maps a path starting with "/" (a query allowed) to a file, or to nothing. */
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

    /** Called with the value for the page's call; may be called later, at most once. */
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunctionArguments = juce::Array<juce::var>;
    using NativeFunction = std::function<void (const NativeFunctionArguments&, NativeFunctionCompletion)>;

    /** Called with the payload of an event the page emitted. */
    using EventListener = std::function<void (const juce::var&)>;

    class Options
    {
    public:
        enum class Backend
        {
            defaultBackend,
            ie,
            webview2
        };

        /** Accepted for the shape of the interface; the platform's back end is always used. */
        [[nodiscard]] Options withBackend (Backend) const;

        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;

        /** The page sees `window.__JUCE__.initialisationData[name]` as an array of the values. */
        [[nodiscard]] Options withInitialisationData (const juce::String& name, const juce::var& value) const;

        /** allowedOrigin is the origin other than the provider's own that may read resources. */
        [[nodiscard]] Options
        withResourceProvider (ResourceProvider provider,
                              std::optional<juce::String> allowedOrigin = std::nullopt) const;

        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name,
                                                  NativeFunction function) const;

        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId,
                                                 EventListener listener) const;

        bool isNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
        const juce::var& getInitialisationData() const noexcept { return initialisationData; }
        const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const noexcept { return allowedOrigin; }
        const std::map<juce::String, NativeFunction>& getNativeFunctions() const noexcept
        {
            return nativeFunctions;
        }
        const std::vector<std::pair<juce::String, EventListener>>& getEventListeners() const noexcept
        {
            return eventListeners;
        }

    private:
        bool nativeIntegration = false;
        juce::var initialisationData{new juce::DynamicObject()};
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::map<juce::String, NativeFunction> nativeFunctions;
        std::vector<std::pair<juce::String, EventListener>> eventListeners;
    };

    WebBrowserComponent();
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    /** The address the resource provider answers: "juce://juce.backend/". */
    static juce::String getResourceProviderRoot();

    /** Loads a page into the top frame. */
    void goToURL (const juce::String& url);

    /** Every main-frame navigation (never sub-resources); false cancels it. */
    virtual bool pageAboutToLoad (const juce::String& newURL);

    /** The page asked for a new window; none is ever opened. */
    virtual void newWindowAttemptingToLoad (const juce::String& newURL);

    /** Sends an event to the page's listeners, only while this component is visible. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    /** The back end showing the pages (tests reach the headless one through this). */
    WebViewBackend& getBackend() noexcept { return *backend; }

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    juce::String getUserScript() const override;
    void handlePageMessage (const juce::String& jsonText) override;
    bool handleNavigation (const juce::String& url) override;
    void handleNewWindowRequest (const juce::String& url) override;
    std::optional<Resource> handleResourceRequest (const juce::String& url) override;

    void emitEvent (const juce::String& eventId, const juce::var& object);
    void invokeNativeFunction (const juce::var& payload);

    const Options options;
    const juce::String userScript;
    std::unique_ptr<WebViewBackend> backend;
    // Completions hold this weakly, so a reply after the view is gone is dropped.
    std::shared_ptr<WebBrowserComponent*> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

} // namespace velto
