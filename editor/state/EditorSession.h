#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class VeltoLmAudioProcessor;

namespace velto
{
/** What the editor knows beyond the processor's own settings: the interface settings, the
    current preset and its baseline, whether the page is ready and the audition deadline.
    Shared by the command dispatcher, the state and frame builders and the editor window. */
struct EditorSession
{
    explicit EditorSession (VeltoLmAudioProcessor& processorToEdit);

    /** Milliseconds of the high-resolution counter; tests replace it with their own clock. */
    double now() const { return clock(); }

    VeltoLmAudioProcessor& processor;
    juce::var uiConfig;
    juce::String presetName{"Default Settings"};
    std::vector<float> baseline;
    bool pageReady = false;
    double auditionDeadline = 0.0;
    std::function<double()> clock;
};
} // namespace velto
