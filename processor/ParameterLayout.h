#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velto
{
/** The three float ranges every band uses, built once per layout. */
struct BandRanges
{
    juce::NormalisableRange<float> freq;
    juce::NormalisableRange<float> gain;
    juce::NormalisableRange<float> q;
};

/** All 371 host parameters, in the order the host lists and indexes them. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Appends band n's eight core parameters, _enabled to _placement. */
void addBandParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout, int band,
                        const BandRanges& ranges);
} // namespace velto
