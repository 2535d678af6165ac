/*
 * Runs the processor in its linear-phase mode at 48 kHz and checks what a host relies on: the
 * reported delay, the tail length, an exact bypass and a process call that does not allocate. The
 * rows of qualityCases tie a quality index to the latency the tests expect, while setQuality and
 * addBand bring a processor into the wanted state. Where settings change after prepare, a block is
 * processed and the pending update run before the latency is read again.
 */
#include "engine/MultirateLinearPhaseEngine.h"
#include "engine/SingleRateLinearPhaseEngine.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ProcessorTestHelpers.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace velto::test;

constexpr double fs = 48000.0;

struct QualityCase
{
    int quality;
    // In samples at 48 kHz: 5120 is about 107 ms, 544418 about 11.3 s.
    int latency;
    float tolerance;
};

// The single-rate kernels are rebuilt in float; the multirate path adds exact zeros.
constexpr QualityCase qualityCases[]{{0, 5120, 2.0e-5f}, {1, 272162, 1.0e-6f}, {2, 544418, 1.0e-6f}};

void setQuality (VeltoLmAudioProcessor& processor, int quality)
{
    // Quality is a property of the state tree, not a host parameter, so it is written there
    // directly; the null undo manager keeps the change out of undo history.
    processor.valueTreeState.state.setProperty ("linearPhaseQuality", quality, nullptr);
}

void addBand (VeltoLmAudioProcessor& processor, int band, float gainDb, bool dynamic)
{
    // A new instance starts with its bands neither present nor enabled, so both toggles are raised
    // here.
    setParameter (processor, velto::bandPresentId (band), 1.0f);
    setParameter (processor, velto::bandEnabledId (band), 1.0f);
    setParameter (processor, velto::bandTypeId (band), 0.0f);
    setParameter (processor, velto::bandFreqId (band), 1000.0f);
    setParameter (processor, velto::bandGainId (band), gainDb);
    setParameter (processor, velto::bandDynamicId (band), dynamic ? 1.0f : 0.0f);
    setParameter (processor, velto::bandDynRangeId (band), 12.0f);
    setParameter (processor, velto::bandDynThresholdId (band), -40.0f);
}
} // namespace

TEST (LinearPhaseProcessor, FlatBandSetDelaysByExactlyTheReportedLatency)
{
    for (const auto& c : qualityCases)
    {
        // Both lists stay within the 512 samples given to prepare; the second mixes odd sizes and
        // a single sample, so the delay cannot depend on how the host cuts its blocks.
        for (const auto& sizes : {std::vector<int>{64}, std::vector<int>{511, 1, 97, 300, 13}})
        {
            SCOPED_TRACE ("quality " + std::to_string (c.quality) + ", first block " +
                          std::to_string (sizes[0]));
            VeltoLmAudioProcessor processor;
            setParameter (processor, "eq_mode", 1.0f);
            setQuality (processor, c.quality);
            prepare (processor, fs, 512);
            EXPECT_EQ (processor.getLatencySamples(), c.latency);

            // The extra 4000 samples are what remains to compare once the latency has passed.
            juce::AudioBuffer<float> input (2, c.latency + 4000);
            fillNoise (input, c.quality + 3);
            auto output = input;
            processInBlocks (processor, output, sizes);

            // At quality 0, output samples 0 to 5119 must be near silence and sample 5120 must
            // match input sample 0.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_NEAR (output.getSample (ch, i),
                                 i >= c.latency ? input.getSample (ch, i - c.latency) : 0.0f, c.tolerance)
                        << "channel " << ch << " sample " << i;
        }
    }
}

TEST (LinearPhaseProcessor, LatencyAndTailFollowModeAndQuality)
{
    VeltoLmAudioProcessor processor;
    prepare (processor, fs, 512);
    const auto zeroLatency = processor.getLatencySamples();

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    // processBlock works in place, so the block is cleared first. The pending async update is then
    // run on this thread, because the latency is read straight afterwards without waiting for a
    // message loop.
    const auto step = [&]
    {
        block.clear();
        processor.processBlock (block, midi);
        processor.handleUpdateNowIfNeeded();
    };

    setParameter (processor, "eq_mode", 1.0f);

    // The order covers a step up, a step down and the direct jump from quality 0 to 2.
    for (const auto& c : {qualityCases[1], qualityCases[2], qualityCases[0], qualityCases[2]})
    {
        setQuality (processor, c.quality);
        step();
        EXPECT_EQ (processor.getLatencySamples(), c.latency) << "quality " << c.quality;
        // The tail is twice the latency: at quality 0, 10240 / 48000 is about 0.213 s.
        EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 2.0 * c.latency / fs) << "quality " << c.quality;
    }

    // In zero latency the quality changes nothing that the host sees.
    setParameter (processor, "eq_mode", 0.0f);
    step();
    setQuality (processor, 1);
    step();
    EXPECT_EQ (processor.getLatencySamples(), zeroLatency);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
}

TEST (LinearPhaseProcessor, BypassPassesTheInputDelayedByTheLatency)
{
    for (const auto quality : {0, 1})
    {
        VeltoLmAudioProcessor processor;
        // A 9 dB boost makes a bypass that still equalises show up as a mismatch.
        addBand (processor, 1, 9.0f, false);
        setParameter (processor, "eq_mode", 1.0f);
        setQuality (processor, quality);
        prepare (processor, fs, 512);
        const auto latency = processor.getLatencySamples();

        juce::AudioBuffer<float> input (2, latency + 12000);
        fillNoise (input, 21);
        auto output = input;

        // first and rest are views into output's memory, not copies, so output must keep its size
        // while they are in use.
        juce::AudioBuffer<float> first (output.getArrayOfWritePointers(), 2, 0, 2048);
        processInBlocks (processor, first, {512});
        setParameter (processor, "global_bypass", 1.0f);
        juce::AudioBuffer<float> rest (output.getArrayOfWritePointers(), 2, 2048,
                                       output.getNumSamples() - 2048);
        processInBlocks (processor, rest, {512});

        // Sample 0 went in before the bypass was set at 2048, yet must come out unchanged at index
        // latency. The dry delay therefore has to be fed while the bands are still active.
        // Equality is exact, with no tolerance.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = latency; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency))
                    << "quality " << quality << " channel " << ch << " sample " << i;
    }
}

TEST (LinearPhaseProcessor, ProcessingAllocatesNothingAcrossADesignJob)
{
    VeltoLmAudioProcessor processor;
    addBand (processor, 1, 3.0f, true);
    addBand (processor, 2, -2.0f, false);
    setParameter (processor, "eq_mode", 1.0f);
    prepare (processor, fs, 512);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (const auto quality : {0, 1, 2, 0})
    {
        setQuality (processor, quality);
        const auto& engine = processor.engine;
        bool sawJob = false;

        // Counting starts after setQuality, so what the property change allocates is left out;
        // fillNoise falls inside the count and must not allocate either.
        AllocationCounter counter;

        // Longer than a whole job at every quality, with the dynamic band keeping it busy.
        for (int i = 0; i < 120; ++i)
        {
            fillNoise (block, i);
            processor.processBlock (block, midi);
            // Without having seen the engine busy, a count of zero would say nothing about design
            // jobs.
            sawJob =
                sawJob || (quality == 0 ? engine.singleRateEngine->isBusy()
                                        : engine.multirateEngines[static_cast<size_t> (quality)]->isBusy());
        }

        EXPECT_EQ (counter.getCount(), 0u) << "quality " << quality;
        EXPECT_TRUE (sawJob) << "quality " << quality;
    }
}
