#include "editor/VeltoEqWebEditor.h"

#include "editor/preferences/UiConfig.h"
#include "editor/protocol/ProtocolValues.h"
#include "editor/resources/ResourceProvider.h"
#include "editor/state/EditorStateBuilder.h"
#include "processor/PluginState.h"
#include "processor/VeltoLmAudioProcessor.h"

#include <cmath>

namespace
{
constexpr int designWidth = 1100;
constexpr int designHeight = 750;
constexpr float minimumScale = 0.85f;
constexpr float maximumScale = 1.5f;
constexpr int framePeriodMs = 33;
constexpr double scaleTolerance = 0.0001;
constexpr double deferredSaveMs = 180.0;

void setIfAbsent (const juce::var& config, const juce::Identifier& key, const juce::var& value)
{
    if (!velto::hasKey (config, key))
        velto::setObjectProperty (config, key, value);
}

void setIfNotBoolean (const juce::var& config, const juce::Identifier& key, bool value)
{
    if (!velto::getProperty (config, key).isBool())
        velto::setObjectProperty (config, key, value);
}

double measuredScale (int width, int height)
{
    return std::min (static_cast<double> (height) / designHeight, static_cast<double> (width) / designWidth);
}
} // namespace

VeltoEqWebEditor::VeltoEqWebEditor (VeltoLmAudioProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), preferences ("Velto EQ", juce::File()),
      processorRef (processorToEdit), writer (processorToEdit), frames (processorToEdit),
      session (processorToEdit), dispatcher (session, writer, *this)
{
    assembleUiConfig();

    const auto& state = processorRef.valueTreeState.state;
    session.presetName = state.hasProperty (velto::uiPresetNameProperty)
                             ? state[velto::uiPresetNameProperty].toString()
                             : juce::String ("Default Settings");
    session.baseline = velto::makeBaselineSnapshot (processorRef);

    const auto options =
        velto::WebBrowserComponent::Options()
            .withNativeIntegrationEnabled (true)
            .withInitialisationData ("veltoEq", "Velto EQ")
            .withBackend (velto::WebBrowserComponent::Options::Backend::webview2)
            .withResourceProvider ([] (const juce::String& path) { return velto::serveResource (path); })
            .withNativeFunction ("velto",
                                 [this] (const juce::Array<juce::var>& arguments,
                                         velto::WebBrowserComponent::NativeFunctionCompletion completion)
                                 { onNativeCall (arguments, std::move (completion)); });

    browser = std::make_unique<Browser> (options);
    addAndMakeVisible (*browser);

    auto scale = 1.0f;

    if (const auto stored = velto::getProperty (session.uiConfig, "scale"); velto::isFiniteNumber (stored))
        scale = juce::jlimit (minimumScale, maximumScale, static_cast<float> (static_cast<double> (stored)));

    setResizable (true, false);
    setResizeLimits (935, 638, 1650, 1125);
    setSize (juce::roundToInt (scale * static_cast<float> (designWidth)),
             juce::roundToInt (scale * static_cast<float> (designHeight)));
    velto::setObjectProperty (session.uiConfig, "scale", measuredScale (getWidth(), getHeight()));

    storeUiConfig();
    browser->goToURL (Browser::getResourceProviderRoot());
    startTimer (framePeriodMs);
}

VeltoEqWebEditor::~VeltoEqWebEditor()
{
    session.pageReady = false;
    cancelPendingUpdate();
    stopTimer();
    flushPendingUiSave();
    processorRef.engine.auditionBand.exchange (-1);
    writer.endAllGestures();
    browser.reset();
}

void VeltoEqWebEditor::assembleUiConfig()
{
    auto& config = session.uiConfig;
    config =
        velto::parseStoredUiConfig (processorRef.valueTreeState.state[velto::uiWebConfigProperty].toString());

    setIfAbsent (config, "language", "en");
    setIfAbsent (config, "scale", 1.0);

    if (const auto tips = velto::getProperty (config, "tips");
        !velto::hasKey (config, "tips") || (tips.isString() && tips.toString() == "on"))
        velto::setObjectProperty (config, "tips", "follow");

    setIfAbsent (config, "spectrum", true);
    setIfAbsent (config, "range", 12);
    setIfAbsent (config, "outputLink", true);
    setIfNotBoolean (config, "spectrumPost", true);
    setIfNotBoolean (config, "spectrumPre", false);
    setIfNotBoolean (config, "spectrumGrab", false);
    setIfNotBoolean (config, "pianoRoll", false);

    velto::normaliseUiChoice (config, "spectrumRange", {60.0, 90.0, 120.0}, 90.0);
    velto::normaliseUiChoice (config, "spectrumResolution", {0.0, 1.0, 2.0, 3.0}, 2.0);
    velto::normaliseUiChoice (config, "spectrumSpeed", {0.0, 1.0, 2.0}, 1.0);
    velto::normaliseUiChoice (config, "spectrumTilt", {0.0, 1.5, 3.0, 4.5, 6.0}, 0.0);

    // The analyser keeps the resolution of the project even when the file says otherwise.
    const auto resolution = static_cast<double> (velto::getProperty (config, "spectrumResolution"));
    processorRef.engine.analyser.resolution.exchange (
        static_cast<int32_t> (juce::jlimit (0.0, 3.0, resolution)));

    velto::setObjectProperty (config, "theme", velto::getThemeValue (processorRef) > 0.5f ? "dark" : "light");

    config = preferences.load (config);
    velto::setObjectProperty (config, "spectrumGrab", false);
}

void VeltoEqWebEditor::paint (juce::Graphics& g)
{
    const auto dark = velto::getProperty (session.uiConfig, "theme").toString() == "dark";
    g.fillAll (juce::Colour (dark ? 0xff101218 : 0xfff5f6f8));
}

void VeltoEqWebEditor::resized()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    if (browser != nullptr && browser->getBounds() != getLocalBounds())
        browser->setBounds (getLocalBounds());

    if (!session.pageReady || !velto::isObject (session.uiConfig))
        return;

    const auto measured = measuredScale (getWidth(), getHeight());

    if (const auto stored = velto::getProperty (session.uiConfig, "scale");
        velto::isFiniteNumber (stored) &&
        std::abs (static_cast<double> (stored) - measured) <= scaleTolerance)
        return;

    velto::setObjectProperty (session.uiConfig, "scale", measured);
    uiSaveDue = session.now() + deferredSaveMs;
}

void VeltoEqWebEditor::timerCallback()
{
    if (uiSaveDue > 0.0 && session.now() >= uiSaveDue)
        flushPendingUiSave();

    if (session.auditionDeadline > 0.0 && session.now() > session.auditionDeadline)
    {
        processorRef.engine.auditionBand.exchange (-1);
        session.auditionDeadline = 0.0;
    }

    if (!session.pageReady || browser == nullptr || !browser->isVisible())
        return;

    const auto frame = makeFrame (false);

    if (++frameCount % 3 == 0)
        velto::setObjectProperty (frame, "state", makeState());

    browser->emitEventIfBrowserIsVisible ("veltoFrame", frame);
}

void VeltoEqWebEditor::applyScale (double scale)
{
    velto::setObjectProperty (session.uiConfig, "scale", scale);
    pendingWidth = juce::roundToInt (scale * designWidth);
    pendingHeight = juce::roundToInt (scale * designHeight);

    if (getWidth() == pendingWidth && getHeight() == pendingHeight)
        return;

    // Resizing inside the page's call would re-enter the web view: do it from the queue.
    if (inNativeCall)
        triggerAsyncUpdate();
    else if (pendingWidth > 0 && pendingHeight > 0)
        setSize (pendingWidth, pendingHeight);
}

void VeltoEqWebEditor::handleAsyncUpdate()
{
    if (pendingWidth > 0 && pendingHeight > 0 && (getWidth() != pendingWidth || getHeight() != pendingHeight))
        setSize (pendingWidth, pendingHeight);
}

void VeltoEqWebEditor::onNativeCall (const juce::Array<juce::var>& arguments,
                                     velto::WebBrowserComponent::NativeFunctionCompletion completion)
{
    const juce::ScopedValueSetter<bool> insideCall (inNativeCall, true);
    completion (dispatcher.handleCall (arguments));
}

juce::var VeltoEqWebEditor::handleNativeRequest (const juce::String& command, const juce::var& data)
{
    return dispatcher.handleNativeRequest (command, data);
}

bool VeltoEqWebEditor::setParameterFromUi (const juce::String& id, const juce::var& value)
{
    return writer.setParameterFromUi (id, value);
}

void VeltoEqWebEditor::endAllGestures()
{
    writer.endAllGestures();
}

juce::var VeltoEqWebEditor::makeFrame (bool full)
{
    return frames.makeFrame (full, session.uiConfig, session.now());
}

juce::var VeltoEqWebEditor::makeState() const
{
    return velto::makeState (session);
}

std::vector<float> VeltoEqWebEditor::makeBaselineSnapshot() const
{
    return velto::makeBaselineSnapshot (processorRef);
}

bool VeltoEqWebEditor::saveUiPreferences()
{
    return preferences.save (session.uiConfig);
}

void VeltoEqWebEditor::storeUiConfig()
{
    velto::storeUiConfig (processorRef.valueTreeState.state, session.uiConfig);
}

void VeltoEqWebEditor::flushPendingUiSave()
{
    velto::flushPendingUiSave (uiSaveDue, preferences, session.uiConfig, processorRef.valueTreeState.state);
}

bool VeltoEqWebEditor::Browser::pageAboutToLoad (const juce::String& url)
{
    const auto root = getResourceProviderRoot();
    return url == root || url == root + "index.html";
}

void VeltoEqWebEditor::Browser::newWindowAttemptingToLoad (const juce::String&) {}
