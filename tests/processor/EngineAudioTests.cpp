/*
 * Runs synthetic tones and noise through the whole processor and checks the samples, levels,
 * latency and allocations that result. A test usually builds a processor, picks its bus layout if
 * it needs one, writes settings as parameters, prepares, and then processes a buffer in place, so
 * the input is lost unless it was copied. Where the engine must leave a signal alone or repeat
 * itself, two runs are compared bit for bit; elsewhere the level of a tone or a separately
 * computed response is the reference. Some tests also read the engine's own state, such as its
 * gain reduction and make-up gain.
 */
#include "tests/support/AllocationCounter.h"
#include "tests/support/ProcessorTestHelpers.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>

namespace
{
using namespace velto::test;
using Set = juce::AudioChannelSet;

// A 1 kHz tone has 48 samples per cycle at this rate, so the measuring windows of 4800 and 960
// samples used below hold exactly 100 and 20 cycles.
constexpr double fs = 48000.0;

// Settings of one band in plain units, not normalised ones. The defaults describe a stereo bell at
// 0 dB, so a test names just what it changes. The number counts from 1, while the engine's
// per-band arrays count from 0. Placement runs from 0 to 4: stereo, left, right, mid, side.
struct Band
{
    int number = 1;
    int type = 0;
    float freq = 1000.0f;
    float gain = 0.0f;
    float q = 1.0f;
    int placement = 0;
    int slope = 0;
    bool dynamic = false;
    bool external = false;
};

// Writes the whole struct, defaults included, so calling it again for the same number replaces
// these settings. Threshold, range and the other dynamics settings are not part of it; a test that
// depends on them sets them separately.
void addBand (VeltoLmAudioProcessor& processor, const Band& b)
{
    const auto n = b.number;
    setParameter (processor, velto::bandPresentId (n), 1.0f);
    setParameter (processor, velto::bandEnabledId (n), 1.0f);
    setParameter (processor, velto::bandTypeId (n), static_cast<float> (b.type));
    setParameter (processor, velto::bandFreqId (n), b.freq);
    setParameter (processor, velto::bandGainId (n), b.gain);
    setParameter (processor, velto::bandQId (n), b.q);
    setParameter (processor, velto::bandPlacementId (n), static_cast<float> (b.placement));
    setParameter (processor, velto::bandSlopeId (n), static_cast<float> (b.slope));
    setParameter (processor, velto::bandDynamicId (n), b.dynamic ? 1.0f : 0.0f);
    setParameter (processor, velto::bandDynExtId (n), b.external ? 1.0f : 0.0f);
}

// Compares exactly, without a tolerance, and takes two channel numbers so that one buffer's left
// can be held against another's right. The length comes from the first buffer, so the second must
// be at least as long. A mismatch leaves this helper at the first differing sample, but the
// calling test carries on.
void expectIdentical (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b,
                      int channelB)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (channelA, i), b.getSample (channelB, i)) << "sample " << i;
}

// A single unequal sample is enough, so this proves that a band did something, not that it did the
// right thing.
bool differs (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample (channel, i) != b.getSample (channel, i))
            return true;

    return false;
}

//==============================================================================
TEST (EngineAudioTest, BellGainAtItsCentre)
{
    for (const auto gain : {6.0f, -9.0f, 18.0f})
    {
        VeltoLmAudioProcessor processor;
        addBand (processor, {.freq = 1000.0f, .gain = gain, .q = 1.0f});
        prepare (processor, fs, 512);

        juce::AudioBuffer<float> signal (2, 24000);
        fillSine (signal, 0, 1000.0, 0.05f, fs);
        fillSine (signal, 1, 1000.0, 0.05f, fs);
        processInBlocks (processor, signal, 512);

        for (int ch = 0; ch < 2; ++ch)
        {
            // The first 19200 samples, 400 ms, are left out so that the filter's onset does not
            // colour the reading. For a 6 dB bell the amplitude should rise from 0.05 to about
            // 0.0998, and 20 log10 of that ratio gives 6.
            const auto measured =
                20.0 * std::log10 (amplitudeAt (signal.getReadPointer (ch), 19200, 24000, 1000.0, fs) / 0.05);
            EXPECT_NEAR (measured, gain, 0.05) << "gain " << gain << " channel " << ch;
        }
    }
}

//==============================================================================
struct PlacementCase
{
    std::string name;
    int placement;
    // Makes the right input a copy of the left, which leaves the side signal at zero.
    bool monoCompatibleInput;
    // True where the output channel must equal the run without a band bit for bit; false demands a
    // difference.
    bool leftUnchanged;
    bool rightUnchanged;
};

void PrintTo (const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlacementTest : public testing::TestWithParam<PlacementCase>
{
protected:
    // Builds a new processor on each call and fills the input from the same seed, so two runs
    // differ in nothing but the band. The placement is ignored when no band is added.
    juce::AudioBuffer<float> run (int placement, bool withBand)
    {
        VeltoLmAudioProcessor processor;

        if (withBand)
            addBand (processor, {.freq = 2000.0f, .gain = 9.0f, .q = 0.7f, .placement = placement});

        prepare (processor, fs, 256);
        juce::AudioBuffer<float> signal (2, 4096);
        fillNoise (signal, 11);

        if (GetParam().monoCompatibleInput)
            signal.copyFrom (1, 0, signal, 0, 0, signal.getNumSamples());

        processInBlocks (processor, signal, 256);
        return signal;
    }
};

TEST_P (PlacementTest, BandActsOnItsPartOfTheSignalOnly)
{
    // The reference is a run without a band, not the raw input, so the engine's latency and
    // anything else it does to a flat signal are the same on both sides of the comparison.
    const auto flat = run (0, false);
    const auto banded = run (GetParam().placement, true);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto unchanged = ch == 0 ? GetParam().leftUnchanged : GetParam().rightUnchanged;

        if (unchanged)
            expectIdentical (banded, ch, flat, ch);
        else
            EXPECT_TRUE (differs (banded, flat, ch)) << "channel " << ch;
    }
}

// Mid and side bands change both outputs, because each of these signals is part of left and right
// alike. In the last case the side signal is zero, so a side band has nothing to act on and both
// channels must stay untouched.
INSTANTIATE_TEST_SUITE_P (Placements, PlacementTest,
                          testing::Values (PlacementCase{"Stereo", 0, false, false, false},
                                           PlacementCase{"Left", 1, false, false, true},
                                           PlacementCase{"Right", 2, false, true, false},
                                           PlacementCase{"Mid", 3, false, false, false},
                                           PlacementCase{"Side", 4, false, false, false},
                                           PlacementCase{"SideOnMonoCompatibleInput", 4, true, true, true}),
                          [] (const auto& testCase) { return testCase.param.name; });

// With equal channels the mid signal carries everything and the side nothing, so a mid band must
// give the same samples as a stereo band. Exact equality also means that the conversion to mid and
// side and back may not add rounding differences here.
TEST (EngineAudioTest, MidOnMonoCompatibleInputActsLikeStereo)
{
    juce::AudioBuffer<float> outputs[2];

    for (const auto placement : {0, 3})
    {
        VeltoLmAudioProcessor processor;
        addBand (processor, {.freq = 300.0f, .gain = -7.0f, .q = 2.0f, .placement = placement});
        prepare (processor, fs, 128);
        auto& signal = outputs[placement == 0 ? 0 : 1];
        signal.setSize (2, 2048);
        fillNoise (signal, 12);
        signal.copyFrom (1, 0, signal, 0, 0, 2048);
        processInBlocks (processor, signal, 128);
    }

    expectIdentical (outputs[1], 0, outputs[0], 0);
    expectIdentical (outputs[1], 1, outputs[0], 1);
}

TEST (EngineAudioTest, MonoBusesTreatEveryPlacementAsTheOneChannel)
{
    for (const auto& output : {Set::mono(), Set::stereo()})
    {
        juce::AudioBuffer<float> results[3];

        for (int run = 0; run < 3; ++run)
        {
            VeltoLmAudioProcessor processor;
            setLayout (processor, Set::mono(), output, Set::disabled());

            // Flat, a Stereo band, and the same band placed on the right.
            if (run > 0)
                addBand (processor, {.freq = 800.0f, .gain = 8.0f, .placement = run == 1 ? 0 : 2});

            prepare (processor, fs, 256);
            auto& signal = results[run];
            // Processing is in place, so the buffer is sized for the output: with mono in and
            // stereo out it has one channel more than the input bus.
            signal.setSize (output.size(), 2048);
            fillNoise (signal, 13);
            processInBlocks (processor, signal, 256);
        }

        if (output == Set::mono())
        {
            // With one output channel there is no right side to single out, so the band placed
            // there must act just like the stereo one. The next check guards against both having
            // done nothing.
            expectIdentical (results[2], 0, results[1], 0);
            EXPECT_TRUE (differs (results[1], results[0], 0));
        }
        else
        {
            // A mono input feeds both sides: a Right band leaves the left as the flat output.
            expectIdentical (results[2], 0, results[0], 0);
            // The stereo band must treat both copies of the mono input alike, down to the last
            // bit.
            expectIdentical (results[1], 0, results[1], 1);
            EXPECT_TRUE (differs (results[2], results[0], 1));
        }
    }
}

//==============================================================================
class SidechainTest : public testing::Test
{
protected:
    // A quiet 1 kHz tone on the main input, a loud one on the side-chain; returns the output
    // level at 1 kHz relative to the input, in dB.
    double run (Set sidechainLayout)
    {
        // The layout comes before prepare, which has to see the final set of channels.
        setLayout (processor, Set::stereo(), Set::stereo(), sidechainLayout);
        addBand (processor, {.freq = 1000.0f, .gain = 0.0f, .q = 1.0f, .dynamic = true, .external = true});
        setParameter (processor, velto::bandDynAutoId (1), 0.0f);
        setParameter (processor, velto::bandDynThresholdId (1), -30.0f);
        setParameter (processor, velto::bandDynRangeId (1), 12.0f);
        prepare (processor, fs, 480);

        // Side-chain channels follow the two main ones in the shared buffer: a mono side-chain
        // makes three channels, a stereo one four, and a disabled bus leaves two.
        const auto channels = sidechainLayout.isDisabled() ? 2 : 2 + sidechainLayout.size();
        juce::AudioBuffer<float> signal (channels, 24000);

        // The main tone lies at -40 dB, below the -30 dB threshold, and the side-chain tone at
        // about -6 dB, well above it. Gain reduction therefore shows that the detector listened to
        // the side-chain.
        for (int ch = 0; ch < channels; ++ch)
            fillSine (signal, ch, 1000.0, ch < 2 ? 0.01f : 0.5f, fs);

        processInBlocks (processor, signal, 480);
        return 20.0 * std::log10 (amplitudeAt (signal.getReadPointer (0), 19200, 24000, 1000.0, fs) / 0.01);
    }

    VeltoLmAudioProcessor processor;
};

TEST_F (SidechainTest, ExternalSidechainDrivesTheDynamicBand)
{
    // Side-chain at -6 dB against a -30 dB threshold: the full 12 dB range.
    EXPECT_NEAR (run (Set::stereo()), -12.0, 0.3);
    // Index 0 belongs to band 1. The reduction is stored as a positive number of decibels, so an
    // output 12 dB down reads as 12.
    EXPECT_NEAR (processor.engine.bandReductionDb[0].load(), 12.0f, 0.1f);
}

// One side-chain channel must cause the same 12 dB reduction as two.
TEST_F (SidechainTest, MonoSidechainFeedsBothDetectorInputs)
{
    EXPECT_NEAR (run (Set::mono()), -12.0, 0.3);
}

// The band is still set to external, but there is no side-chain to hear. Its static gain is 0 dB,
// so the tone must pass at its input level with no reduction reported.
TEST_F (SidechainTest, DisabledSidechainBusLeavesTheBandAlone)
{
    EXPECT_NEAR (run (Set::disabled()), 0.0, 0.05);
    EXPECT_EQ (processor.engine.bandReductionDb[0].load(), 0.0f);
}

//==============================================================================
TEST (EngineAudioTest, OutputDoesNotDependOnBlockSize)
{
    juce::AudioBuffer<float> reference;

    // The first size provides the reference. Of the others, 64 divides the 12288 samples evenly
    // while 100 and 441 do not, so block edges fall at changing places relative to the reference.
    for (const auto blockSize : {512, 64, 100, 441})
    {
        VeltoLmAudioProcessor processor;
        setLayout (processor, Set::stereo(), Set::stereo(), Set::stereo());
        // Together the six bands cover types 0 to 4, four of the five placements, and dynamics
        // driven both internally and from the side-chain, so state carried across block edges is
        // exercised in many paths at once.
        addBand (processor, {.number = 1, .type = 1, .freq = 120.0f, .gain = 4.0f});
        addBand (processor, {.number = 2, .freq = 2500.0f, .gain = -6.0f, .q = 3.0f, .placement = 3});
        addBand (processor, {.number = 3, .type = 3, .freq = 40.0f, .slope = 3});
        addBand (processor, {.number = 4, .type = 4, .freq = 15000.0f, .placement = 1, .slope = 2});
        addBand (processor, {.number = 5, .freq = 800.0f, .gain = 3.0f, .q = 2.0f, .dynamic = true});
        addBand (
            processor,
            {.number = 6, .type = 2, .freq = 6000.0f, .placement = 4, .dynamic = true, .external = true});
        setParameter (processor, velto::bandDynThresholdId (5), -40.0f);
        setParameter (processor, "character_mode", 1.0f);
        setParameter (processor, "auto_gain", 1.0f);
        // Prepared for 512 whatever the loop's size, as a host may send blocks shorter than the
        // maximum it announced.
        prepare (processor, fs, 512);

        juce::AudioBuffer<float> signal (4, 512 * 24);
        fillNoise (signal, 14);
        processInBlocks (processor, signal, blockSize);

        // An empty reference marks the first pass, which has nothing to compare with yet.
        if (reference.getNumSamples() == 0)
        {
            reference = signal;
            continue;
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE ("block size " + std::to_string (blockSize) + " channel " + std::to_string (ch));
            expectIdentical (signal, ch, reference, ch);
        }
    }
}

//==============================================================================
TEST (EngineAudioTest, LatencyAndTailAsTheHostSeesThem)
{
    VeltoLmAudioProcessor processor;
    prepare (processor, fs, 512);

    const auto zeroLatency = processor.getLatencySamples();
    EXPECT_GT (zeroLatency, 0);
    EXPECT_EQ (zeroLatency, processor.engine.oversamplerLatency);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;

    // The block reads the new mode, and the latency change reaches the host side through an
    // asynchronous update. No message loop runs here, so handleUpdateNowIfNeeded delivers it at
    // once; both calls must come before the latency is read.
    setParameter (processor, "eq_mode", 1.0f);
    processor.processBlock (buffer, midi);
    processor.handleUpdateNowIfNeeded();
    EXPECT_EQ (processor.getLatencySamples(), 5120);
    // Twice the latency: 10240 samples, or about 213 ms at 48 kHz.
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 2.0 * 5120.0 / fs);

    setParameter (processor, "eq_mode", 0.0f);
    processor.processBlock (buffer, midi);
    processor.handleUpdateNowIfNeeded();
    EXPECT_EQ (processor.getLatencySamples(), zeroLatency);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
}

TEST (EngineAudioTest, BypassFadesToTheDelayedDrySignalWithGainsAndPolarity)
{
    VeltoLmAudioProcessor processor;
    addBand (processor, {.freq = 500.0f, .gain = 12.0f, .q = 0.5f, .dynamic = true});
    setParameter (processor, "auto_gain", 1.0f);
    setParameter (processor, "character_mode", 2.0f);
    setParameter (processor, "input_gain_l", 3.0f);
    setParameter (processor, "output_gain_r", -6.0f);
    setParameter (processor, "phase_invert", 1.0f);
    prepare (processor, fs, 512);

    const auto latency = processor.getLatencySamples();
    juce::AudioBuffer<float> input (2, 512 * 30);
    fillNoise (input, 15);
    auto output = input;

    // Processed for a while, then bypassed: 20 ms of fade and 80 ms for the make-up gain.
    juce::AudioBuffer<float> first (output.getArrayOfWritePointers(), 2, 0, 512 * 10);
    // The buffer refers to the samples of output without owning them, so this writes the first
    // 5120 samples of output in place.
    processInBlocks (processor, first, 512);
    // Makes sure the make-up gain has really moved away from unity; otherwise the check after
    // bypass could not show that it fades out.
    EXPECT_NE (processor.engine.autoGainSmoothed.getTargetValue(), 1.0f);

    setParameter (processor, "global_bypass", 1.0f);
    juce::AudioBuffer<float> rest (output.getArrayOfWritePointers(), 2, 512 * 10, 512 * 20);
    processInBlocks (processor, rest, 512);

    // The gains from their settings alone: +3 dB in on the left, -6 dB out on the right.
    const double gains[2] = {std::pow (10.0, 3.0 / 20.0), std::pow (10.0, -6.0 / 20.0)};

    for (int ch = 0; ch < 2; ++ch)
    {
        // Bypass starts at sample 5120 and checking at 10240, which leaves about 107 ms, a little
        // more than the 100 ms that the fade and the make-up gain need.
        for (int i = 512 * 20; i < input.getNumSamples(); ++i)
        {
            // The minus sign comes from phase_invert, and the shift by the latency keeps the
            // bypassed signal aligned with what the host was told.
            const auto expected = -static_cast<double> (input.getSample (ch, i - latency)) * gains[ch];
            // The relative part allows for float rounding, and the small absolute part keeps
            // samples near zero from demanding an impossible precision.
            ASSERT_NEAR (output.getSample (ch, i), expected, 1.0e-6 * std::abs (expected) + 1.0e-9)
                << "channel " << ch << " sample " << i;
        }
    }

    const auto& engine = processor.engine;

    // A bypassed engine must report no reduction, even for the dynamic band that was active
    // before.
    for (const auto& reduction : engine.bandReductionDb)
        EXPECT_EQ (reduction.load(), 0.0f);

    EXPECT_TRUE (engine.globalBypass.load());
}

/** The textbook analog low shelf, H(s) = A (s^2 + s sqrt(A) / Q + A) / (A s^2 + s sqrt(A) / Q + 1)
    with A = 10^(gainDb / 40) and s normalised to the shelf's midpoint: written apart from the
    engine so that a fault in its response or its make-up shows. */
std::complex<double> lowShelf (double midpointHz, double gainDb, double q, double atHz)
{
    const auto a = std::pow (10.0, gainDb / 40.0);
    const std::complex<double> s (0.0, atHz / midpointHz);
    // For a 6 dB shelf, s = 0 gives A^2, the full 6 dB. At the midpoint s = j, numerator and
    // denominator are equal in size, which leaves A, or 3 dB. Far above it the ratio tends to 1,
    // or 0 dB.
    return a * (s * s + s * std::sqrt (a) / q + a) / (a * s * s + s * std::sqrt (a) / q + 1.0);
}

/** The make-up gain for one band on both channels: the power change at the loudness probes,
    weighted towards the middle of the audio band and each probe's loss limited to 12 dB,
    cancelled. */
template <typename Response>
double makeUpForStereoBandDb (Response responseDb)
{
    const std::pair<double, double> probes[] = {
        {35.0, 0.5},   {65.0, 0.8},    {125.0, 1.0},   {250.0, 1.2},  {500.0, 1.4},  {750.0, 1.5},
        {1000.0, 1.5}, {1500.0, 1.4},  {2000.0, 1.3},  {3000.0, 1.2}, {4000.0, 1.1}, {6000.0, 1.0},
        {8000.0, 0.8}, {10000.0, 0.6}, {13000.0, 0.4}, {16000.0, 0.3}};
    double sum = 0.0;
    double total = 0.0;

    for (const auto& [hz, weight] : probes)
    {
        // Works on power, hence the division by 10. The floor of 10^-1.2, about 0.063, stops a
        // deep cut at one probe from dominating the average.
        sum += std::max (std::pow (10.0, responseDb (hz) / 10.0), std::pow (10.0, -1.2)) * weight;
        total += weight;
    }

    // Dividing by the total weight makes a flat response give 0 dB and an even 6 dB lift give -6
    // dB. The floor above already caps a boost at 12 dB, so of the two limits just the lower one
    // can take effect.
    return std::clamp (-10.0 * std::log10 (sum / total), -18.0, 18.0);
}

TEST (EngineAudioTest, AutoGainRampsToTheMakeUpAndBack)
{
    VeltoLmAudioProcessor processor;
    addBand (processor, {.type = 1, .freq = 20000.0f, .gain = 6.0f});
    setParameter (processor, "auto_gain", 1.0f);
    prepare (processor, fs, 480);

    juce::AudioBuffer<float> signal (2, 480 * 10);
    fillSine (signal, 0, 1000.0, 0.1f, fs);
    fillSine (signal, 1, 1000.0, 0.1f, fs);
    // Kept because processing overwrites the signal and the second half of the test needs the same
    // tone again.
    const auto input = signal;
    processInBlocks (processor, signal, 480);

    // The shelf lifts the whole audio band by about 6 dB; the make-up takes it back. A shelf
    // band's Q of 1 is the section's Butterworth Q.
    const auto shelfDb = [] (double hz)
    { return 20.0 * std::log10 (std::abs (lowShelf (20000.0, 6.0, std::sqrt (0.5), hz))); };
    const auto makeUpDb = makeUpForStereoBandDb (shelfDb);
    // Guards the reference itself: a make-up near 0 dB would let the checks below pass with auto
    // gain doing nothing.
    EXPECT_LT (makeUpDb, -5.0);
    const auto& engine = processor.engine;
    EXPECT_NEAR (juce::Decibels::gainToDecibels (engine.autoGainLinear), makeUpDb, 0.01);
    // Captures the signal by reference, so each call measures the latest run. The window is the
    // last 20 ms of the 100 ms buffer, after the make-up gain has had 80 ms to ramp.
    const auto levelDb = [&]
    { return 20.0 * std::log10 (amplitudeAt (signal.getReadPointer (0), 3840, 4800, 1000.0, fs) / 0.1); };
    EXPECT_NEAR (levelDb(), shelfDb (1000.0) + makeUpDb, 0.05);

    setParameter (processor, "auto_gain", 0.0f);
    signal = input;
    processInBlocks (processor, signal, 480);
    // The same processor runs on, so the gain ramps back from the make-up. It must land exactly on
    // 1, not merely close to it.
    EXPECT_EQ (engine.autoGainSmoothed.getCurrentValue(), 1.0f);
    EXPECT_NEAR (levelDb(), shelfDb (1000.0), 0.05);
}

//==============================================================================
TEST (EngineAudioTest, ProcessBlockAllocatesNothingWithEveryFeatureOn)
{
    VeltoLmAudioProcessor processor;
    setLayout (processor, Set::stereo(), Set::stereo(), Set::stereo());

    // The remainders spread the settings over the bands. Band 8, for example, gets type 3,
    // placement 3, slope 0, a gain of 4 dB, and dynamics driven from the side-chain.
    for (int band = 1; band <= velto::numBands; ++band)
    {
        addBand (processor, {.number = band,
                             .type = band % 5,
                             .freq = 30.0f * static_cast<float> (band * band),
                             .gain = band % 2 == 0 ? 4.0f : -4.0f,
                             .placement = band % 5,
                             .slope = band % 4,
                             .dynamic = band % 3 != 0,
                             .external = band % 4 == 0});
    }

    setParameter (processor, "auto_gain", 1.0f);
    setParameter (processor, "phase_invert", 1.0f);
    // Allocation is allowed up to here; the blocks below must manage with the memory set up
    // beforehand.
    prepare (processor, fs, 512);

    juce::AudioBuffer<float> buffer (4, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 80; ++block)
    {
        fillNoise (buffer, block);

        // Settings move between blocks as a host or the editor would move them.
        setParameter (processor, "character_mode", static_cast<float> ((block / 10) % 3));
        // Bypass is on in blocks 15 to 29, 45 to 59 and 75 to 79. Solo, the mode change and
        // audition each get ten blocks of their own, at 40, 60 and 30, so the transitions in both
        // directions are covered too.
        setParameter (processor, "global_bypass", (block / 15) % 2 == 1 ? 1.0f : 0.0f);
        setParameter (processor, velto::bandFreqId (3), 200.0f + 10.0f * static_cast<float> (block));
        setParameter (processor, velto::bandSoloId (7), block >= 40 && block < 50 ? 1.0f : 0.0f);
        setParameter (processor, "eq_mode", block >= 60 && block < 70 ? 1.0f : 0.0f);
        processor.engine.auditionBand.exchange (block >= 30 && block < 40 ? 4 : -1);

        // Created after the settings have moved, so that whatever setParameter allocates is not
        // charged to processBlock.
        const AllocationCounter counter;
        processor.processBlock (buffer, midi);
        // An allocation can block the audio thread for an unbounded time, so the limit is zero for
        // every block, including those where a mode or bypass has just switched.
        ASSERT_EQ (counter.getCount(), 0u) << "block " << block;
    }
}
} // namespace
