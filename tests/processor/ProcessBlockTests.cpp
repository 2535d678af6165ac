/*
 * Runs audio through the processor and checks both the samples that come out and the values that
 * reach the engine. The order is layout, then prepare, then processBlock; a changed layout needs
 * another prepare, while parameters and root properties may change between blocks. Each
 * processBlock works in place on the host's buffer, so tests that compare against the input keep a
 * copy first. Side-chain channels follow the main input channels in that buffer and are captured
 * into sidechainBuffer. A latency change is only posted from the audio side and reaches the host
 * later.
 */
#include "tests/support/AllocationCounter.h"
#include "tests/support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
using namespace velto::test;
using Set = juce::AudioChannelSet;

// Gives samples from -1 up to just below 1. The same seed gives the same noise, so failures repeat
// exactly.
void fillNoise (juce::AudioBuffer<float>& buffer, int firstChannel, int numChannels, int seed)
{
    juce::Random random (seed);

    for (int ch = firstChannel; ch < firstChannel + numChannels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
}

class ProcessBlockTest : public testing::Test
{
protected:
    // The qualified name is needed: inside the class, plain prepare finds this member and not the
    // helper.
    void prepare (int blockSize = 512) { velto::test::prepare (processor, 48000.0, blockSize); }

    VeltoLmAudioProcessor processor;
    juce::MidiBuffer midi;
};

TEST_F (ProcessBlockTest, MonoInputFeedsBothOutputChannels)
{
    setLayout (processor, Set::mono(), Set::stereo(), Set::disabled());
    prepare();

    juce::AudioBuffer<float> buffer (2, 512);
    // The right channel gets noise of its own, so the two outputs can match only if the left one
    // was copied over it.
    fillNoise (buffer, 0, 2, 1);
    processor.processBlock (buffer, midi);

    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i)) << i;
}

TEST_F (ProcessBlockTest, SidechainIsCapturedBeforeAMonoInputFillsTheRightChannel)
{
    // Mono in, stereo out: the side-chain's left channel shares its slot in the host's buffer
    // with the right output channel.
    setLayout (processor, Set::mono(), Set::stereo(), Set::stereo());
    prepare();

    // Channel 0 is the main input, 1 and 2 are the side-chain, and the outputs go to 0 and 1. If
    // the right output were filled before the capture, the side-chain's left channel would hold
    // the main input.
    juce::AudioBuffer<float> buffer (3, 512);
    fillNoise (buffer, 0, 3, 8);
    const auto input = buffer;
    processor.processBlock (buffer, midi);

    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (processor.sidechainBuffer.getSample (0, i), input.getSample (1, i)) << i;
        ASSERT_EQ (processor.sidechainBuffer.getSample (1, i), input.getSample (2, i)) << i;
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i)) << i;
    }
}

TEST_F (ProcessBlockTest, PolarityInversionActsAfterTheEngineEvenWhenBypassed)
{
    setParameter (processor, "phase_invert", 1.0f);
    setParameter (processor, "global_bypass", 1.0f);
    // Only the left gain is moved, so the right channel shows the inversion by itself.
    setParameter (processor, "output_gain_l", -6.0f);
    prepare();

    juce::AudioBuffer<float> input (2, 512);
    fillNoise (input, 0, 2, 2);
    auto buffer = input;

    // Several blocks, so any bypass fade has settled.
    for (int block = 0; block < 20; ++block)
    {
        // Processing is in place, so the input is put back before each pass.
        buffer = input;
        processor.processBlock (buffer, midi);
    }

    // Decibels to a factor, 10^(dB/20): -6 dB gives 10^-0.3, about 0.501.
    const auto outputGain = std::pow (10.0f, 0.05f * -6.0f);
    const auto latency = processor.getLatencySamples();

    // Samples before the latency come from the block before, so the comparison starts where input
    // and output lie in the same block.
    for (int i = latency; i < 512; ++i)
    {
        EXPECT_NEAR (buffer.getSample (0, i), -outputGain * input.getSample (0, i - latency), 1e-6f) << i;
        EXPECT_NEAR (buffer.getSample (1, i), -input.getSample (1, i - latency), 1e-6f) << i;
    }
}

TEST_F (ProcessBlockTest, SidechainIsCapturedOnlyWhenEnabled)
{
    setLayout (processor, Set::stereo(), Set::stereo(), Set::disabled());
    prepare (256);

    juce::AudioBuffer<float> buffer (2, 256);
    fillNoise (buffer, 0, 2, 3);
    processor.processBlock (buffer, midi);
    // Without a side-chain bus the capture buffer must stay silent, although the main input is
    // noise.
    EXPECT_EQ (processor.sidechainBuffer.getMagnitude (0, 256), 0.0f);

    setLayout (processor, Set::stereo(), Set::stereo(), Set::mono());
    prepare (256);
    // Two main channels and then the mono side-chain, which is therefore channel 2.
    juce::AudioBuffer<float> withSidechain (3, 256);
    fillNoise (withSidechain, 0, 3, 4);
    const auto sidechain = withSidechain;
    processor.processBlock (withSidechain, midi);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (processor.sidechainBuffer.getSample (0, i), sidechain.getSample (2, i)) << i;

    // A mono side-chain fills the first capture channel only. It is not copied to the second.
    EXPECT_EQ (processor.sidechainBuffer.getMagnitude (1, 0, 256), 0.0f);
}

TEST_F (ProcessBlockTest, BlocksLongerThanPreparedRunInPieces)
{
    // The same audio through an instance prepared for the whole block is the oracle: with
    // static settings the output does not depend on how the block is cut.
    VeltoLmAudioProcessor reference;

    for (auto* p : { &processor, &reference })
    {
        setLayout (*p, Set::stereo(), Set::stereo(), Set::stereo());
        setParameter (*p, "input_gain_r", 6.0f);
        setParameter (*p, "band2_present", 1.0f);
        setParameter (*p, "band2_enabled", 1.0f);
        setParameter (*p, "band2_gain", 9.0f);
    }

    // One instance has to cut the 1000 samples into pieces of 64. The other, prepared for 1024,
    // takes them whole.
    prepare (64);
    velto::test::prepare (reference, 48000.0, 1024);

    juce::AudioBuffer<float> buffer (4, 1000);
    fillNoise (buffer, 0, 4, 5);
    auto expected = buffer;
    processor.processBlock (buffer, midi);
    reference.processBlock (expected, midi);

    // Compares for exact equality, so filter state must carry over every cut without loss.
    // Channels 2 and 3 are side-chain input and are left out.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;

    // The capture buffer keeps its prepared size and is reused for each piece. It does not grow to
    // fit the long block.
    EXPECT_EQ (processor.sidechainBuffer.getNumSamples(), 64);
    // 1000 samples make 15 pieces of 64, which is 960, and a last one of 40, so the engine runs 16
    // times.
    EXPECT_EQ (processor.engine.processedBlocks.load(), 16u);

    // The pieces are views of the host's buffer, made without allocating.
    const AllocationCounter counter;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (counter.getCount(), 0u);
}

TEST_F (ProcessBlockTest, EveryBandValueReachesItsOwnArgument)
{
    // Distinct values everywhere, so two arguments swapped in the hand-over show.
    const std::pair<juce::String, float> edits[] = {
        { "band5_type", 3.0f },       { "band5_enabled", 1.0f },   { "band5_freq", 123.0f },
        { "band5_gain", -7.5f },      { "band5_q", 2.5f },         { "band5_solo", 1.0f },
        { "band5_slope", 2.0f },      { "band5_placement", 4.0f }, { "band5_present", 1.0f },
        { "band5_dynamic", 1.0f },    { "band5_dyn_range", 9.0f }, { "band5_dyn_threshold", -30.0f },
        { "band5_dyn_upward", 1.0f }, { "band5_dyn_ext", 1.0f },
    };

    for (const auto& [id, value] : edits)
        setParameter (processor, id, value);

    prepare();
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    processor.processBlock (buffer, midi);

    // Real values as the parameters hold them after snapping to their steps.
    const auto& band = processor.engine.bands[4];
    // Choices travel as float indexes and arrive as enumerators: type 3 is lowCut, slope 2 is
    // slope36 and placement 4 is side.
    EXPECT_EQ (band.type, BandType::lowCut);
    EXPECT_TRUE (band.enabled.load());
    EXPECT_EQ (band.freq, getParameter (processor, "band5_freq"));
    EXPECT_EQ (band.gainDb, getParameter (processor, "band5_gain"));
    EXPECT_EQ (band.q, getParameter (processor, "band5_q"));
    EXPECT_TRUE (band.solo.load());
    EXPECT_EQ (band.slope, BandSlope::slope36);
    EXPECT_EQ (band.placement, BandPlacement::side);
    EXPECT_TRUE (band.present.load());
    EXPECT_TRUE (band.dynamicActive);
    EXPECT_EQ (band.dynRange, getParameter (processor, "band5_dyn_range"));
    EXPECT_EQ (band.dynThreshold, getParameter (processor, "band5_dyn_threshold"));
    EXPECT_TRUE (band.dynUpward.load());
    EXPECT_TRUE (band.dynExternal.load());
}

TEST_F (ProcessBlockTest, LegacyMaskPausesDynamicsOnlyInLinearPhase)
{
    struct Case
    {
        const char* name;
        float eqMode;
        juce::int64 mask;
        bool band1Active, band2Active;
    };

    // A set bit pauses a band's dynamics, and band n has bit n - 1. 0xFFFFFD ends in binary 1101,
    // so bit 1 is clear and band 2 alone runs.
    const Case cases[] = {
        { "zero latency ignores the mask", 0.0f, 0xFFFFFF, true, true },
        { "linear phase, every band paused", 1.0f, 0xFFFFFF, false, false },
        { "linear phase, band 2 resumed", 1.0f, 0xFFFFFD, false, true },
        { "linear phase, no band paused", 1.0f, 0, true, true },
    };

    setParameter (processor, "band1_dynamic", 1.0f);
    setParameter (processor, "band2_dynamic", 1.0f);
    prepare();
    juce::AudioBuffer<float> buffer (2, 512);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setParameter (processor, "eq_mode", c.eqMode);
        // The processor's copy of the mask follows the root property at once, so the very next
        // block uses it without another prepare.
        processor.valueTreeState.state.setProperty ("linearPhaseLegacyMask", c.mask, nullptr);
        buffer.clear();
        processor.processBlock (buffer, midi);

        EXPECT_EQ (processor.engine.bands[0].dynamicActive, c.band1Active);
        EXPECT_EQ (processor.engine.bands[1].dynamicActive, c.band2Active);
        // A band without dynamics stays inactive whatever the mask says.
        EXPECT_FALSE (processor.engine.bands[2].dynamicActive);
    }
}

TEST_F (ProcessBlockTest, GlobalValuesReachTheEngine)
{
    // The four gains differ, so a swap of left and right or of input and output shows.
    setParameter (processor, "input_gain_l", -6.0f);
    setParameter (processor, "input_gain_r", 3.0f);
    setParameter (processor, "output_gain_l", 12.0f);
    setParameter (processor, "output_gain_r", -24.0f);
    setParameter (processor, "auto_gain", 1.0f);
    setParameter (processor, "character_mode", 2.0f);
    prepare();

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    processor.processBlock (buffer, midi);

    const auto& engine = processor.engine;
    // Expected factors are 10^(dB/20): -6, 3, 12 and -24 dB give exponents -0.3, 0.15, 0.6 and
    // -1.2.
    EXPECT_FLOAT_EQ (engine.inputGain[0], std::pow (10.0f, -0.3f));
    EXPECT_FLOAT_EQ (engine.inputGain[1], std::pow (10.0f, 0.15f));
    EXPECT_FLOAT_EQ (engine.outputGain[0], std::pow (10.0f, 0.6f));
    EXPECT_FLOAT_EQ (engine.outputGain[1], std::pow (10.0f, -1.2f));
    EXPECT_TRUE (engine.autoGainEnabled);
    EXPECT_EQ (engine.characterMode, 2);
    EXPECT_FALSE (engine.globalBypass.load());
}

TEST_F (ProcessBlockTest, LatencyReachesTheHostOnceAndOnlyWhenItChanges)
{
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Counts latency notices alone, since the host callback also reports other kinds of
            // change.
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
        int latencyChanges = 0;
    } listener;

    prepare();
    const auto zeroLatency = processor.getLatencySamples();
    // Added after prepare, so the latency set there is not counted.
    processor.addListener (&listener);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    processor.processBlock (buffer, midi);
    EXPECT_FALSE (processor.isUpdatePending()) << "prepareToPlay has set the latency already";

    setParameter (processor, "eq_mode", 1.0f);

    // Several blocks run with the new latency before the message thread gets its turn, and they
    // must still add up to one notice.
    for (int block = 0; block < 3; ++block)
        processor.processBlock (buffer, midi);

    // The audio thread only posts; the host hears of it on the message thread.
    EXPECT_TRUE (processor.isUpdatePending());
    EXPECT_EQ (processor.getLatencySamples(), zeroLatency);
    // Runs the pending update right here, in place of a message loop. Until this call the reported
    // latency must stay the old one.
    processor.handleUpdateNowIfNeeded();
    processor.removeListener (&listener);

    EXPECT_EQ (processor.getLatencySamples(), processor.engine.getLinearPhaseLatency());
    EXPECT_EQ (listener.latencyChanges, 1);
}

TEST_F (ProcessBlockTest, AnEmptyBlockIsHarmless)
{
    prepare();
    // Two channels with no samples. The normal block after it shows that the processor still
    // works.
    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);

    juce::AudioBuffer<float> buffer (2, 512);
    fillNoise (buffer, 0, 2, 7);
    processor.processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (0, 512), 0.0f);
}

// No prepare is called here. The block must pass through unchanged and the engine must not run at
// all.
TEST_F (ProcessBlockTest, NothingRunsBeforeASampleRateIsKnown)
{
    juce::AudioBuffer<float> buffer (2, 128);
    fillNoise (buffer, 0, 2, 6);
    const auto input = buffer;
    processor.processBlock (buffer, midi);

    EXPECT_EQ (processor.engine.processedBlocks.load(), 0u);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));
}

TEST_F (ProcessBlockTest, TheHostsBypassIsOurOwnParameter)
{
    // Compares pointers: the host must get the very same parameter object, so that its bypass and
    // the plug-in's own cannot differ.
    EXPECT_EQ (processor.getBypassParameter(), processor.valueTreeState.getParameter ("global_bypass"));
}

TEST_F (ProcessBlockTest, ProcessBlockDoesNotAllocate)
{
    setLayout (processor, Set::stereo(), Set::stereo(), Set::stereo());

    for (int band = 1; band <= 24; ++band)
    {
        setParameter (processor, velto::bandPresentId (band), 1.0f);
        setParameter (processor, velto::bandEnabledId (band), 1.0f);
        setParameter (processor, velto::bandGainId (band), 3.0f);
        // The remainders spread filter types 0 to 4 over the bands and mix the dynamics: band 3 is
        // static, band 2 is dynamic, and band 4 is dynamic with the external flag set.
        setParameter (processor, velto::bandTypeId (band), static_cast<float> (band % 5));
        setParameter (processor, velto::bandDynamicId (band), band % 2 == 0 ? 1.0f : 0.0f);
        setParameter (processor, velto::bandDynExtId (band), band % 4 == 0 ? 1.0f : 0.0f);
    }

    setParameter (processor, "auto_gain", 1.0f);
    setParameter (processor, "character_mode", 1.0f);
    prepare (512);

    juce::AudioBuffer<float> buffer (4, 512);

    for (int block = 0; block < 50; ++block)
    {
        fillNoise (buffer, 0, 4, block);

        // A frequency change halfway makes the engine take up new settings during the run, which
        // must not allocate either.
        if (block == 25)
            setParameter (processor, "band3_freq", 700.0f);

        // Created after the noise and the edit, so that only processBlock is measured, afresh for
        // each block.
        const AllocationCounter counter;
        processor.processBlock (buffer, midi);
        ASSERT_EQ (counter.getCount(), 0u) << "block " << block;
    }
}
} // namespace
