#pragma once

#include "editor/frame/EditorFrameBuilder.h"
#include "editor/preferences/UiPreferencesStore.h"
#include "editor/protocol/CommandDispatcher.h"
#include "editor/protocol/UiParameterWriter.h"
#include "editor/state/EditorSession.h"
#include "editor/webview/WebBrowserComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

class VeltoLmAudioProcessor;

/** The plug-in's editor: a window whose only child is a web view showing the embedded pages.
    The pages talk to it through the native function "velto" and receive a live frame every
    33 ms as the event "veltoFrame". */
class VeltoEqWebEditor : public juce::AudioProcessorEditor,
                         public juce::Timer,
                         public juce::AsyncUpdater,
                         private velto::CommandDispatcher::Window
{
public:
    explicit VeltoEqWebEditor (VeltoLmAudioProcessor& processorToEdit);
    ~VeltoEqWebEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void handleAsyncUpdate() override;

    /** Stores the scale and resizes the window to it (later, when inside a native call). */
    void applyScale (double scale) override;

    /** The body of the native function "velto". */
    void onNativeCall (const juce::Array<juce::var>& arguments,
                       velto::WebBrowserComponent::NativeFunctionCompletion completion);

    juce::var handleNativeRequest (const juce::String& command, const juce::var& data);
    bool setParameterFromUi (const juce::String& id, const juce::var& value);
    void endAllGestures();

    juce::var makeFrame (bool full) override;
    juce::var makeState() const;
    std::vector<float> makeBaselineSnapshot() const;

    void storeUiConfig() override;
    void flushPendingUiSave();

    /** The web view: its only navigations are to the pages' root, and it opens no windows. */
    class Browser : public velto::WebBrowserComponent
    {
    public:
        using velto::WebBrowserComponent::WebBrowserComponent;

        bool pageAboutToLoad (const juce::String& url) override;
        void newWindowAttemptingToLoad (const juce::String& url) override;
    };

    Browser& getBrowser() noexcept { return *browser; }
    velto::EditorSession& getSession() noexcept { return session; }
    const juce::var& getUiConfig() const noexcept { return session.uiConfig; }
    double getUiSaveDue() const noexcept { return uiSaveDue; }
    int getFrameCount() const noexcept { return frameCount; }
    const std::set<juce::String>& getOpenGestureIds() const noexcept { return writer.getOpenGestureIds(); }

private:
    bool saveUiPreferences() override;
    void repaintBackground() override { repaint(); }
    void assembleUiConfig();

    velto::UiPreferencesStore preferences;
    VeltoLmAudioProcessor& processorRef;
    std::unique_ptr<Browser> browser;
    velto::UiParameterWriter writer;
    velto::EditorFrameBuilder frames;
    velto::EditorSession session;
    velto::CommandDispatcher dispatcher;
    int frameCount = 0;
    int pendingWidth = 0, pendingHeight = 0;
    bool inNativeCall = false;
    double uiSaveDue = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltoEqWebEditor)
};
