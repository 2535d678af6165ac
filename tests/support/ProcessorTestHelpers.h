#pragma once

#include "processor/VeltoLmAudioProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <span>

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

/** Sets the main input, main output and side-chain buses. */
inline void setLayout (VeltoLmAudioProcessor& processor, const juce::AudioChannelSet& input,
                       const juce::AudioChannelSet& output, const juce::AudioChannelSet& sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = {input, sidechain};
    layout.outputBuses = {output};
    ASSERT_TRUE (processor.setBusesLayout (layout));
}

/** Runs a whole signal through the processor in place, in blocks whose sizes cycle through
    the list. */
inline void processInBlocks (VeltoLmAudioProcessor& processor, juce::AudioBuffer<float>& signal,
                             std::span<const int> sizes)
{
    juce::MidiBuffer midi;

    for (int start = 0, call = 0; start < signal.getNumSamples(); ++call)
    {
        const auto length =
            std::min (sizes[static_cast<size_t> (call) % sizes.size()], signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                        length);
        processor.processBlock (block, midi);
        start += length;
    }
}

inline void processInBlocks (VeltoLmAudioProcessor& processor, juce::AudioBuffer<float>& signal,
                             int blockSize)
{
    processInBlocks (processor, signal, std::span<const int> (&blockSize, 1));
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
