#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <set>

class VeltoLmAudioProcessor;

namespace velto
{
/** The one path by which the pages write parameters, with the host change gestures it opens.

    A parameter's gesture opens at its first write and stays open until endAllGestures, so a
    drag made of many writes is one gesture for the host and one undo step. */
class UiParameterWriter
{
public:
    explicit UiParameterWriter (VeltoLmAudioProcessor& processorToWrite);

    /** Writes an exposed parameter from a real value; false when the id is not an exposed
        parameter or the value is not a finite number inside its range. */
    bool setParameterFromUi (const juce::String& id, const juce::var& value);

    /** Flushes the parameter values into the state tree, then closes every open gesture. */
    void endAllGestures();

    const std::set<juce::String>& getOpenGestureIds() const noexcept { return openGestureIds; }

private:
    void applyLegacyRule (const juce::String& id);

    VeltoLmAudioProcessor& processor;
    std::set<juce::String> openGestureIds;

    JUCE_DECLARE_NON_COPYABLE (UiParameterWriter)
};

/** Tells the host that state other than the parameters changed. */
void tellHostStateChanged (VeltoLmAudioProcessor& processor);

/** The theme parameter's normalised value. */
float getThemeValue (VeltoLmAudioProcessor& processor);

/** Sets the theme without it ever becoming an undo step: the theme follows the pages'
    setting, so undo must not flip it (and an A/B switch must leave nothing to undo). */
void setThemeWithoutUndo (VeltoLmAudioProcessor& processor, float normalisedValue);
} // namespace velto
