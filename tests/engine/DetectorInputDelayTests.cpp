/*
 * Drives the detector's delay with counting ramps, so every output value tells which input sample
 * it came from. prepare() sets the delay, each process() takes one block plus an optional
 * side-chain, and getMain() and getSidechain() are then read for that block. The tests cover a
 * side-chain that is short, missing or empty, and a clear at different fill levels of the lines.
 */
#include "engine/DetectorInputDelay.h"

#include <gtest/gtest.h>

TEST (DetectorInputDelay, DelaysTheMainAndSideChainPairs)
{
    // With blocks of 50, a delay of 100 makes samples cross two whole blocks before they emerge.
    for (const auto delay : {0, 1, 100})
    {
        velto::DetectorInputDelay line;
        line.prepare (delay);

        juce::AudioBuffer<float> block (2, 150);
        // One channel only: the checks below expect it on both side-chain outputs.
        juce::AudioBuffer<float> side (1, 40);
        for (int i = 0; i < 150; ++i)
        {
            block.setSample (0, i, static_cast<float> (i + 1));
            block.setSample (1, i, -static_cast<float> (i + 1));
        }
        for (int i = 0; i < 40; ++i)
            side.setSample (0, i, 1000.0f + static_cast<float> (i));

        for (int start = 0; start < 150; start += 50)
        {
            const juce::AudioBuffer<float> chunk (block.getArrayOfWritePointers(), 2, start, 50);
            // start tells where this chunk begins within the side-chain buffer. From the second
            // chunk on it lies past the 40 samples, so the held value 1039 goes in.
            line.process (chunk, &side, start);
            const auto main = line.getMain();
            const auto delayedSide = line.getSidechain();
            ASSERT_EQ (main.getNumSamples(), 50);

            for (int j = 0; j < 50; ++j)
            {
                // Index of the input sample due now: with delay 100, the chunk at 50 begins at t =
                // -50, still silence, and the chunk at 100 begins at t = 0, value 1.
                const auto t = start + j - delay;
                const auto expected = t >= 0 ? static_cast<float> (t + 1) : 0.0f;
                // The side-chain is shorter than the block: its last sample holds.
                const auto expectedSide = t >= 0 ? 1000.0f + static_cast<float> (std::min (t, 39)) : 0.0f;
                ASSERT_EQ (main.getSample (0, j), expected) << delay << " " << t;
                ASSERT_EQ (main.getSample (1, j), -expected) << delay << " " << t;
                ASSERT_EQ (delayedSide.getSample (0, j), expectedSide) << delay << " " << t;
                ASSERT_EQ (delayedSide.getSample (1, j), expectedSide) << delay << " " << t;
            }
        }
    }
}

TEST (DetectorInputDelay, AMissingSideChainIsSilence)
{
    velto::DetectorInputDelay line;
    line.prepare (3);
    juce::AudioBuffer<float> chunk (1, 10);
    chunk.clear();
    const juce::AudioBuffer<float> empty;

    // Both forms of absence run through the same line: no buffer at all, and a buffer without
    // channels or samples.
    for (const auto* side : {static_cast<const juce::AudioBuffer<float>*> (nullptr), &empty})
    {
        line.process (chunk, side, 0);
        const auto delayedSide = line.getSidechain();
        EXPECT_EQ (line.getMain().getNumChannels(), 1);
        for (int j = 0; j < 10; ++j)
            ASSERT_EQ (delayedSide.getSample (0, j), 0.0f);
    }
}

TEST (DetectorInputDelay, AClearSilencesWhatWasInTheLines)
{
    constexpr int delay = 40;
    velto::DetectorInputDelay line;
    line.prepare (delay);

    juce::AudioBuffer<float> chunk (2, 25);
    juce::AudioBuffer<float> side (2, 25);
    int written = 0;

    // Clears before the lines have come round once, and after.
    for (const auto& [pushes, clearAfter] : {std::pair{50, true}, {25, true}, {100, false}})
    {
        // written keeps counting across clears, so values never repeat and first marks the oldest
        // sample allowed to come out.
        const auto first = written;

        for (int start = 0; start < pushes; start += 25, written += 25)
        {
            for (int i = 0; i < 25; ++i)
                for (auto* buffer : {&chunk, &side})
                    for (int ch = 0; ch < 2; ++ch)
                        buffer->setSample (ch, i,
                                           static_cast<float> (written + i + 1) * (ch == 0 ? 1.0f : -1.0f));

            // The side buffer is refilled for each chunk, so its offset stays 0.
            line.process (chunk, &side, 0);
            const auto main = line.getMain();
            const auto delayedSide = line.getSidechain();

            for (int j = 0; j < 25; ++j)
            {
                const auto t = written + j - delay;
                // After the first clear, first is 50: at written 50, j 0 gives t = 10, a sample
                // that was pushed but cleared, so silence is due.
                const auto expected = t >= first ? static_cast<float> (t + 1) : 0.0f;
                ASSERT_EQ (main.getSample (0, j), expected) << t;
                ASSERT_EQ (main.getSample (1, j), -expected) << t;
                ASSERT_EQ (delayedSide.getSample (0, j), expected) << t;
                ASSERT_EQ (delayedSide.getSample (1, j), -expected) << t;
            }
        }

        if (clearAfter)
            line.clear();
    }
}
