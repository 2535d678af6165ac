#pragma once

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <string>

namespace velto::test
{
/** Every sample of the first two channels of `out` is finite and the very sample `expected`
    holds there. A failure gives the channel after `what`, the count of samples that are not
    finite and the first that differs, not a line for each sample. */
inline void expectSameFiniteSamples (const juce::AudioBuffer<float>& out,
                                     const juce::AudioBuffer<float>& expected, int length,
                                     const std::string& what)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        auto nonFinite = 0;
        auto firstDifference = -1;

        for (int i = 0; i < length; ++i)
        {
            const auto y = out.getSample (ch, i);
            nonFinite += std::isfinite (y) ? 0 : 1;

            if (firstDifference < 0 && y != expected.getSample (ch, i))
                firstDifference = i;
        }

        EXPECT_EQ (nonFinite, 0) << what << ch;
        EXPECT_EQ (firstDifference, -1) << what << ch;
    }
}
} // namespace velto::test
