#pragma once

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

/** A bad value on one channel in every way that matters: on either channel, NaN and both
    infinities, once or as a burst of 64, in either processing mode. `Case` is built from
    {channel, bad, count, mode}. */
template <typename Case>
std::vector<Case> oneChannelNonFiniteCases()
{
    std::vector<Case> cases;
    constexpr auto inf = std::numeric_limits<float>::infinity();

    for (const auto channel : {0, 1})
        for (const auto bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
            for (const auto count : {1, 64})
                for (const auto mode : {0, 1})
                    cases.push_back ({channel, bad, count, mode});

    return cases;
}
} // namespace velto::test
