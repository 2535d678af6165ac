#include "processor/VeltoLmAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The wrapper takes ownership of the raw pointer it is handed.
    return std::make_unique<VeltoLmAudioProcessor>().release();
}
