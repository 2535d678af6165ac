#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace velto::test
{
/** Amplitude of the component at freq in x[start, end), sample i at time i / rate (whole
    periods assumed). */
inline double amplitudeAt (const float* x, int64_t start, int64_t end, double freq, double rate)
{
    double re = 0.0, im = 0.0;

    for (auto i = start; i < end; ++i)
    {
        const auto phase = 2.0 * std::numbers::pi * freq * static_cast<double> (i) / rate;
        re += x[i] * std::cos (phase);
        im += x[i] * std::sin (phase);
    }

    return 2.0 * std::sqrt (re * re + im * im) / static_cast<double> (end - start);
}

/** Fills one channel with a sine that started offset samples before the buffer's first. */
inline void fillSine (juce::AudioBuffer<float>& buffer, int channel, double freq, float amplitude,
                      double rate, int64_t offset = 0)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (channel, i,
                          amplitude *
                              static_cast<float> (std::sin (2.0 * std::numbers::pi * freq *
                                                            static_cast<double> (offset + i) / rate)));
}

/** Fills every channel with white noise in [-0.5, 0.5), the same for the same seed. */
inline void fillNoise (juce::AudioBuffer<float>& buffer, int seed)
{
    juce::Random random (seed);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, random.nextFloat() - 0.5f);
}

/** Channels of white noise in [-1, 1), the same for the same seed. */
inline std::vector<std::vector<float>> noise (int channels, int length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<std::vector<float>> signal (static_cast<size_t> (channels),
                                            std::vector<float> (static_cast<size_t> (length)));
    for (auto& channel : signal)
        for (auto& x : channel)
            x = uniform (random);
    return signal;
}
} // namespace velto::test
