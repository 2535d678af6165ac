#pragma once

#include "processor/VeltoLmAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velto::test
{
/** Sets a parameter to a real (not normalised) value through the host-notifying path. */
inline void setParameter (VeltoLmAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** What a host does before playback: tells the rate and block size, then prepares. */
inline void prepare (juce::AudioProcessor& processor, double sampleRate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

inline float getParameter (VeltoLmAudioProcessor& processor, const juce::String& id)
{
    return processor.valueTreeState.getRawParameterValue (id)->load();
}

/** Every parameter's real value, in host order. */
inline std::vector<float> allParameterValues (VeltoLmAudioProcessor& processor)
{
    std::vector<float> values;

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values.push_back (ranged->convertFrom0to1 (ranged->getValue()));

    return values;
}

inline juce::MemoryBlock saveState (VeltoLmAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** A state block in the framework's binary XML wrapper around any text. */
inline juce::MemoryBlock makeStateBlock (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    const auto utf8 = xmlText.toUTF8();
    const auto length = static_cast<int> (utf8.sizeInBytes() - 1);
    out.writeInt (length);
    out.write (utf8.getAddress(), static_cast<size_t> (length));
    out.writeByte (0);
    out.flush();
    return block;
}
} // namespace velto::test
