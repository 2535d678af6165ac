#include "engine/EqualiserEngine.h"
#include "tests/engine/BandSettings.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

// While a band is auditioned the user moves it: what is heard follows each move, at any level
// of the material, and the band-pass keeps its state from one block to the next.
namespace
{
using velto::test::BandSettings;

constexpr double fs = 48000.0;
// Not a whole number of the tone's periods, so every block ends with the filter mid-swing.
constexpr int blockSize = 470;
constexpr int stepLength = 30 * blockSize;
constexpr double tone = 2000.0;

// The band while it is heard, in turn.
struct Step
{
    float freq;
    float q;
};

constexpr Step steps[] = {
    {1000.0f, 1.0f}, // the tone an octave above the centre
    {1000.0f, 8.0f}, // the same centre, narrower
    {2000.0f, 8.0f}, // moved onto the tone
    {4000.0f, 2.0f}, // an octave above the tone, wider again
};

// The bilinear band-pass with its centre prewarped, at the tone: unit gain at the centre.
double expectedGainDb (const Step& s)
{
    const auto ratio = std::tan (std::numbers::pi * tone / fs) / std::tan (std::numbers::pi * s.freq / fs);
    const auto detune = static_cast<double> (s.q) * (ratio - 1.0 / ratio);
    return -10.0 * std::log10 (1.0 + detune * detune);
}

// Runs the steps on one auditioned Stereo band; the whole output, both channels.
juce::AudioBuffer<float> audition (float amplitude)
{
    EqualiserEngine engine;

    for (auto& band : engine.bands)
        velto::test::apply (band, {.present = false});

    engine.prepare ({fs, static_cast<juce::uint32> (blockSize), 2});
    engine.auditionBand.exchange (0);

    const auto length = stepLength * static_cast<int> (std::size (steps));
    juce::AudioBuffer<float> signal (2, length);
    velto::test::fillSine (signal, 0, tone, amplitude, fs);
    velto::test::fillSine (signal, 1, tone, -0.5f * amplitude, fs);

    for (int start = 0; start < length; start += blockSize)
    {
        const auto& s = steps[start / stepLength];
        // Gain, type and dynamics play no part in what is heard; only the centre and Q do.
        velto::test::apply (engine.bands[0], {.type = BandType::lowShelf,
                                              .freq = s.freq,
                                              .gainDb = -9.0f,
                                              .q = s.q,
                                              .dynamicActive = true,
                                              .dynThreshold = -90.0f});
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, blockSize);
        engine.process (block, nullptr);
    }

    return signal;
}

TEST (AuditionFollowsBand, WhatIsHeardFollowsEachMoveOfTheBand)
{
    // -6 dBFS and -80 dBFS.
    for (const auto amplitude : {0.5f, 1.0e-4f})
    {
        SCOPED_TRACE ("amplitude " + juce::String (amplitude));
        const auto out = audition (amplitude);

        for (size_t k = 0; k < std::size (steps); ++k)
        {
            // The last tenth of a second of each step: whole periods of the tone.
            const auto end = static_cast<int64_t> (k + 1) * stepLength;
            const auto start = end - static_cast<int64_t> (0.1 * fs);
            const auto expected = expectedGainDb (steps[k]);

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto input = ch == 0 ? amplitude : 0.5f * amplitude;
                const auto heard = velto::test::amplitudeAt (out.getReadPointer (ch), start, end, tone, fs);
                EXPECT_NEAR (20.0 * std::log10 (heard / input), expected, 0.05)
                    << "step " << k << " (" << steps[k].freq << " Hz, Q " << steps[k].q << "), channel "
                    << ch;
            }
        }
    }
}

// The same moves on material 74 dB quieter give the same output, 74 dB quieter, sample for
// sample: no state is dropped at a block's end, however small it is.
TEST (AuditionFollowsBand, QuietMaterialIsHeardAsTheLoudScaledDown)
{
    constexpr float loud = 0.5f, quiet = 1.0e-4f;
    const auto loudOut = audition (loud);
    const auto quietOut = audition (quiet);

    for (int ch = 0; ch < 2; ++ch)
    {
        auto worst = 0.0;
        auto worstAt = -1;

        for (int i = 0; i < loudOut.getNumSamples(); ++i)
        {
            const auto scaled = static_cast<double> (quietOut.getSample (ch, i)) * (loud / quiet);
            const auto error = std::abs (scaled - loudOut.getSample (ch, i));

            if (error > worst)
            {
                worst = error;
                worstAt = i;
            }
        }

        EXPECT_LT (worst, 1.0e-5 * loud) << "channel " << ch << ", worst at sample " << worstAt;
    }
}
} // namespace
