#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VeltoLmAudioProcessor;

/** The plug-in's editor window. */
class VeltoEqWebEditor : public juce::AudioProcessorEditor
{
public:
    explicit VeltoEqWebEditor (VeltoLmAudioProcessor& processor);
    ~VeltoEqWebEditor() override;

    void paint (juce::Graphics& g) override;

private:
    VeltoLmAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltoEqWebEditor)
};
