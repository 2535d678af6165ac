/*
 * Drives an EqualiserEngine directly, often setting and reading its members, and checks auto gain,
 * the character stage, audition and solo, block splitting, latency, bypass and reset. The fixture
 * owns one engine, and the tests built on it configure bands or modes, run a buffer in place and
 * compare the result with a formula, a copy of the input, a twin engine or a sample-by-sample
 * reference. Bands must be set after the fixture's prepare(), which empties the slots. The
 * character stage is fed at twice the base rate and the other signal tests at the base rate, so
 * their sample counts differ by a factor of two.
 */
#include "engine/EqualiserEngine.h"
#include "engine/FastTanh.h"
#include "tests/engine/BandSettings.h"
#include "tests/engine/SteadyStateGain.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using velto::test::amplitudeAt;
using velto::test::BandSettings;
using velto::test::fillSine;

// A block of 512 samples at 48 kHz resolves steps of 93.75 Hz. 375, 750, 3000 and 12000 Hz are
// multiples of that, so these probes fill whole periods of one block and can be measured without
// leakage.
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

// An engine with every slot empty, prepared for stereo at 48 kHz.
class EngineTest : public testing::Test
{
protected:
    // A new engine for each test, so no filter state, ramp or block count carries over from
    // another test.
    void SetUp() override
    {
        engine = std::make_unique<EqualiserEngine>();
        prepare (2);
    }

    // Empties the slots before preparing the engine. Calling it again inside a test drops bands
    // set earlier, so a test that needs both a different layout and a band has to set the band
    // afterwards.
    void prepare (int channels, int maxBlock = blockSize)
    {
        for (int k = 0; k < velto::numBands; ++k)
            setBand (k, {.present = false});

        engine->prepare ({fs, static_cast<juce::uint32> (maxBlock), static_cast<juce::uint32> (channels)});
    }

    // Another engine set up as the fixture's, prepared for maxBlock samples.
    std::unique_ptr<EqualiserEngine> makeTwin (int channels, int maxBlock = blockSize)
    {
        // prepare() and setBand() work on the engine member, so the fixture's own engine is set
        // aside while the twin is built in its place. The twin must be moved out before the
        // original is put back, or the assignment would destroy it.
        auto own = std::move (engine);
        engine = std::make_unique<EqualiserEngine>();
        prepare (channels, maxBlock);
        auto twin = std::move (engine);
        engine = std::move (own);
        return twin;
    }

    // The processor's hand-over for one band.
    void setBand (int k, const BandSettings& s)
    {
        // Coefficients are recomputed, and the auto gain marked stale, only when apply() returns
        // true. The rate passed is 2 * fs because the bands run on the oversampled signal.
        auto& band = engine->bands[static_cast<size_t> (k)];

        if (velto::test::apply (band, s))
        {
            band.updateCoefficients (2.0 * fs);
            engine->autoGainDirty = true;
        }
    }

    // Owned by the fixture and replaceable: makeTwin() swaps it for a moment, and the harmonics
    // test installs a new one for each mode. Raw pointers taken from it must not outlive such a
    // swap.
    std::unique_ptr<EqualiserEngine> engine;
};

//==============================================================================
struct AutoGainCase
{
    std::string name;
    // Loaded into slots 0, 1, 2 and so on in list order. Slots past the end of the list stay empty
    // from SetUp().
    std::vector<BandSettings> bands;
    // The compensation itself, not the level change, so a boost of 6 dB is expected as -6.
    float expectedDb;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages in place of the raw bytes of the struct.
void PrintTo (const AutoGainCase& c, std::ostream* os)
{
    *os << c.name;
}

// A shelf far above the audio band lifts every probe by its gain.
BandSettings everywhere (float gainDb, int placement = 0)
{
    // The cases below use placement 0 for stereo, 1 for left, 2 for right, 3 for mid and 4 for
    // side.
    return {.type = BandType::lowShelf, .freq = 1.0e7f, .gainDb = gainDb, .placement = placement};
}

class AutoGainTest : public EngineTest, public testing::WithParamInterface<AutoGainCase>
{
};

TEST_P (AutoGainTest, CancelsTheWeightedPowerChange)
{
    for (size_t k = 0; k < GetParam().bands.size(); ++k)
        setBand (static_cast<int> (k), GetParam().bands[k]);

    // Calls the computation directly, so neither the dirty flag nor the gain's smoothing has a
    // part in the result.
    EXPECT_NEAR (engine->computeAutoGainDb(), GetParam().expectedDb, 0.01f);
}

// Expected value when only one half of the signal is raised by 6 dB. Its power grows by 10^0.6 =
// 3.98 while the other half stays at 1, the mean is 2.49, and the compensation is -3.96 dB. Left,
// right, mid and side share it because each carries half the power.
const auto midSidePower = static_cast<float> (-10.0 * std::log10 ((std::pow (10.0, 0.6) + 1.0) * 0.5));

// The limits are reached by stacking: cuts of 24 and 6 dB would ask for +30 and are held at +12,
// and two boosts of 24 dB would ask for -48 and are held at -18. Left plus right, or mid plus
// side, must equal one stereo band. The disabled and absent bands have a Q of 0.1, wide enough for
// a wrongly counted one to shift the result clearly.
INSTANTIATE_TEST_SUITE_P (
    BandSets, AutoGainTest,
    testing::Values (
        AutoGainCase{"NoBand", {}, 0.0f}, AutoGainCase{"StereoBoost", {everywhere (6.0f)}, -6.0f},
        AutoGainCase{"LeftBoost", {everywhere (6.0f, 1)}, midSidePower},
        AutoGainCase{"RightBoost", {everywhere (6.0f, 2)}, midSidePower},
        AutoGainCase{"MidBoost", {everywhere (6.0f, 3)}, midSidePower},
        AutoGainCase{"SideBoost", {everywhere (6.0f, 4)}, midSidePower},
        AutoGainCase{"LeftAndRightMakeStereo", {everywhere (6.0f, 1), everywhere (6.0f, 2)}, -6.0f},
        AutoGainCase{"MidAndSideMakeStereo", {everywhere (6.0f, 3), everywhere (6.0f, 4)}, -6.0f},
        AutoGainCase{"DeepCutIsFlooredAtTwelve", {everywhere (-24.0f), everywhere (-6.0f)}, 12.0f},
        AutoGainCase{"StackedBoostsClampAtEighteen", {everywhere (24.0f), everywhere (24.0f)}, -18.0f},
        AutoGainCase{"DisabledAndAbsentBandsCountForNothing",
                     {{.enabled = false, .gainDb = 12.0f, .q = 0.1f},
                      {.gainDb = 12.0f, .q = 0.1f, .present = false},
                      everywhere (6.0f)},
                     -6.0f},
        AutoGainCase{"SoloPlaysNoPart",
                     {{.type = BandType::lowShelf, .freq = 1.0e7f, .gainDb = 6.0f, .solo = true}},
                     -6.0f}),
    [] (const auto& testCase) { return testCase.param.name; });

//==============================================================================
struct CharacterCase
{
    CharacterMode mode;
    float x;
    // Output minus input for the first sample, that is, what the shaper adds to x.
    float harmonic;
};

class CharacterTest : public EngineTest, public testing::WithParamInterface<CharacterCase>
{
protected:
    // Runs silence until the mode's mix has settled; silence leaves every state at zero.
    void settle (CharacterMode mode)
    {
        // The mode has to be set before the call, since processCharacter() is what starts the
        // fade. 4096 samples outlast its 2880 steps, so the mix is at its end value on return.
        engine->characterMode = static_cast<int32_t> (mode);
        juce::AudioBuffer<float> silence (2, 4096);
        silence.clear();
        engine->processCharacter (juce::dsp::AudioBlock<float> (silence));
        // A fatal assertion in a helper leaves only the helper, so the calling test would still
        // run on after a failure here.
        ASSERT_EQ (silence.getMagnitude (0, 4096), 0.0f);
    }
};

// With the blockers at rest the first sample shows the shaper's own harmonic value.
TEST_P (CharacterTest, FirstSampleCarriesTheHarmonic)
{
    settle (GetParam().mode);

    // One sample is enough, and a longer run would blur the result. From rest the blocker gives
    // pole * 0 + (h - 0) = h, the shaper's value unchanged, while later samples would mix in the
    // blocker's memory.
    juce::AudioBuffer<float> one (2, 1);
    one.setSample (0, 0, GetParam().x);
    one.setSample (1, 0, GetParam().x);
    engine->processCharacter (juce::dsp::AudioBlock<float> (one));

    EXPECT_NEAR (one.getSample (0, 0) - GetParam().x, GetParam().harmonic, 1.0e-4f);
    EXPECT_EQ (one.getSample (1, 0), one.getSample (0, 0));
}

INSTANTIATE_TEST_SUITE_P (Shapers, CharacterTest,
                          testing::Values (CharacterCase{CharacterMode::tube, 1.0f, -0.1936f},
                                           CharacterCase{CharacterMode::tube, -1.0f, 0.0328f},
                                           CharacterCase{CharacterMode::tube, 0.5f, -0.0398f},
                                           CharacterCase{CharacterMode::discrete, 1.0f, -0.0158f},
                                           CharacterCase{CharacterMode::discrete, -1.0f, 0.0158f},
                                           CharacterCase{CharacterMode::clean, 1.0f, 0.0f}));

TEST_F (EngineTest, CharacterHarmonicsFollowTheCurve)
{
    // A 1 kHz sine at the oversampled rate, whole periods, after the blockers settled.
    constexpr int n = 96000;
    // Returns the amplitudes of 1, 2 and 3 kHz at indices 0, 1 and 2. It replaces the fixture's
    // engine so that the second mode does not start from the fade and blocker states of the first.
    const auto measure = [this] (CharacterMode mode)
    {
        engine = std::make_unique<EqualiserEngine>();
        prepare (1);
        engine->characterMode = static_cast<int32_t> (mode);
        juce::AudioBuffer<float> buffer (1, n);
        std::vector<double> harmonics;

        // The first pass takes up the 2880-step fade and the blockers' settling, and only the
        // second is measured. The sine is written again because processing overwrote it. One pass
        // is 96000 / 96 = 1000 whole periods, so the second continues the first without a jump.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int i = 0; i < n; ++i)
                buffer.setSample (0, i,
                                  0.8f * static_cast<float> (std::sin (2.0 * std::numbers::pi * i / 96.0)));

            engine->processCharacter (juce::dsp::AudioBlock<float> (buffer));
        }

        for (int h = 1; h <= 3; ++h)
            harmonics.push_back (amplitudeAt (buffer.getReadPointer (0), 0, n, 1000.0 * h, 2.0 * fs));

        return harmonics;
    };

    const auto discrete = measure (CharacterMode::discrete);
    // An odd-symmetric curve yields odd harmonics only, so the second must vanish beside the
    // fundamental. The tube curve's offset breaks that symmetry, hence the opposite demand on
    // tube[1] below.
    EXPECT_LT (discrete[1], 1.0e-5 * discrete[0]) << "no even harmonics";
    EXPECT_GT (discrete[2], 1.0e-3 * discrete[0]);

    const auto tube = measure (CharacterMode::tube);
    EXPECT_GT (tube[1], 1.0e-3 * tube[0]);
    EXPECT_GT (tube[2], 1.0e-4 * tube[0]);
}

TEST_F (EngineTest, CleanAtRestIsBitExactAndSwitchingFades)
{
    juce::AudioBuffer<float> buffer (2, 4096);
    fillSine (buffer, 0, 440.0, 0.9f, fs);
    fillSine (buffer, 1, 660.0, 0.9f, fs);
    // Kept as a copy because the stage works in place. It is both the yardstick for bit-exactness
    // and the fresh signal for the fade-out below.
    const auto input = buffer;

    engine->processCharacter (juce::dsp::AudioBlock<float> (buffer));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));

    // Tube fades in over 30 ms at the oversampled rate (2880 steps), then out again.
    engine->characterMode = static_cast<int32_t> (CharacterMode::tube);
    // 4096 samples cover the 2880 steps in one call, so the mix must land exactly on 1 and stop
    // smoothing.
    engine->processCharacter (juce::dsp::AudioBlock<float> (buffer));
    EXPECT_FALSE (engine->tubeMix.isSmoothing());
    EXPECT_EQ (engine->tubeMix.getCurrentValue(), 1.0f);

    engine->characterMode = static_cast<int32_t> (CharacterMode::clean);
    buffer = input;
    // Only 100 of the 2880 steps are run, so the tube mix is still about 0.98 at sample 50. An
    // abrupt switch to clean would leave that sample equal to the input.
    engine->processCharacter (juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, 100));
    EXPECT_TRUE (engine->tubeMix.isSmoothing());
    EXPECT_NE (buffer.getSample (0, 50), input.getSample (0, 50));
}

// The stage sample by sample, as the design states it, to hold the block form to.
class CharacterReference
{
public:
    // Takes the base rate and doubles it itself. At 48 kHz the fade has 2880 steps and the
    // blocker's pole is exp (-31.4 / 96000), about 0.99967. Both mixes start at rest on 0.
    explicit CharacterReference (double rate)
        : blocker (std::exp (-31.415928f / static_cast<float> (2.0 * rate)))
    {
        for (auto* mix : {&tubeMix, &discreteMix})
        {
            mix->reset (static_cast<int> (std::floor (2.0 * rate * 0.03)));
            mix->setCurrentAndTargetValue (0.0f);
        }
    }

    // Works in place on samples start to start + length - 1. The caller must pass consecutive
    // ranges, since mixes and blocker states run on from call to call.
    void process (juce::AudioBuffer<float>& buffer, int start, int length, CharacterMode mode)
    {
        tubeMix.setTargetValue (mode == CharacterMode::tube ? 1.0f : 0.0f);
        discreteMix.setTargetValue (mode == CharacterMode::discrete ? 1.0f : 0.0f);

        // Clean leaves the samples alone only once both fades have ended. Until then the loop must
        // go on, or the tail of a fade would be cut off.
        if (mode == CharacterMode::clean && !tubeMix.isSmoothing() && !discreteMix.isSmoothing())
            return;

        // h0 is the curve's value at the offset and is subtracted so that silence maps to zero.
        // The normaliser is the slope there, from the derivative of tanh, 1 - tanh^2, times the
        // drive of 0.65. Dividing by it gives small signals unit gain.
        const auto h0 = velto::fastTanh (0.16f);
        const auto normaliser = (1.0f - h0 * h0) * 0.65f;

        for (int i = start; i < start + length; ++i)
        {
            // The mixes advance once per sample frame, outside the channel loop. Stepping them per
            // channel would run a stereo fade at double speed and give the two channels different
            // weights.
            const auto e = tubeMix.getNextValue();
            const auto g = discreteMix.getNextValue();

            for (int j = 0; j < buffer.getNumChannels(); ++j)
            {
                const auto x = buffer.getSample (j, i);
                const auto t = (velto::fastTanh (0.65f * x + 0.16f) - h0) / normaliser - x;
                // One-pole DC blocker: the old output times the pole, plus the change in input. It
                // needs the previous input, so tubePrev is updated only after this line. The
                // discrete path below keeps the same order.
                tubeBlocked[j] = blocker * tubeBlocked[j] + (t - tubePrev[j]);
                tubePrev[j] = t;
                const auto d = velto::fastTanh (0.22f * x) / 0.22f - x;
                discreteBlocked[j] = blocker * discreteBlocked[j] + (d - discretePrev[j]);
                discretePrev[j] = d;
                // Float addition is not associative, so the order of these three terms is part of
                // the bit-for-bit comparison.
                buffer.setSample (j, i, tubeBlocked[j] * e + x + discreteBlocked[j] * g);
            }
        }
    }

private:
    float blocker;
    juce::SmoothedValue<float> tubeMix, discreteMix;
    // Two entries each, so the reference handles at most two channels.
    float tubePrev[2]{}, discretePrev[2]{}, tubeBlocked[2]{}, discreteBlocked[2]{};
};

// Calls of every length about the stage's working chunk, through fades in, across and out.
TEST_F (EngineTest, CharacterBlocksMatchTheSampleBySampleFormBitForBit)
{
    // The lengths add up to 5011, within the 6000-sample buffer. The fade to clean needs 2880
    // steps: the calls of 1000 and 255 leave 1625, so it ends inside the call of 3000, and the
    // last call starts discrete from settled mixes.
    constexpr int lengths[] = {1, 127, 128, 129, 300, 7, 1000, 255, 3000, 64};
    constexpr CharacterMode modes[] = {CharacterMode::tube,     CharacterMode::tube,  CharacterMode::discrete,
                                       CharacterMode::discrete, CharacterMode::tube,  CharacterMode::tube,
                                       CharacterMode::clean,    CharacterMode::clean, CharacterMode::clean,
                                       CharacterMode::discrete};

    for (const auto channels : {1, 2})
    {
        // The same engine serves both channel counts. The reference starts at zero for each, so
        // this relies on prepare() putting mixes and blocker states back to rest.
        prepare (channels);
        CharacterReference reference (fs);
        juce::AudioBuffer<float> buffer (channels, 6000);
        juce::Random random (channels);

        // Noise between -1.2 and 1.2, a little past full scale, to reach the curved part of the
        // shapers.
        for (int j = 0; j < channels; ++j)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (j, i, 2.4f * (random.nextFloat() - 0.5f));

        auto expected = buffer;
        int start = 0;

        for (size_t k = 0; k < std::size (lengths); ++k)
        {
            engine->characterMode = static_cast<int32_t> (modes[k]);
            engine->processCharacter (juce::dsp::AudioBlock<float> (buffer).getSubBlock (
                static_cast<size_t> (start), static_cast<size_t> (lengths[k])));
            reference.process (expected, start, lengths[k], modes[k]);
            start += lengths[k];
        }

        for (int j = 0; j < channels; ++j)
            for (int i = 0; i < start; ++i)
                ASSERT_EQ (buffer.getSample (j, i), expected.getSample (j, i))
                    << channels << " channels, sample " << i << ", channel " << j;
    }
}

//==============================================================================
class AuditionTest : public EngineTest
{
protected:
    // Runs whole blocks of the given signals through process(); returns the last block.
    juce::AudioBuffer<float> run (double leftFreq, float leftAmp, double rightFreq, float rightAmp,
                                  int blocks = 40)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int b = 0; b < blocks; ++b)
        {
            // The offset b * blockSize carries the phase on from block to block, so the filters
            // see one unbroken sine. With 40 blocks they get 20480 samples, about 0.43 s, to
            // settle before the last block is measured.
            fillSine (buffer, 0, leftFreq, leftAmp, fs, int64_t{b} * blockSize);
            fillSine (buffer, 1, rightFreq, rightAmp, fs, int64_t{b} * blockSize);
            engine->process (buffer, nullptr);
        }

        return buffer;
    }
};

TEST_F (AuditionTest, AuditionedBandPassesItsCentreAndReplacesTheOutput)
{
    // The cut of 12 dB would bring 0.5 down to about 0.125 in normal processing. Measuring 0.5
    // therefore shows that the band-pass is heard and the band's own gain is not.
    setBand (3, {.freq = 3000.0f, .gainDb = -12.0f, .q = 4.0f});
    engine->auditionBand.exchange (3);
    ASSERT_TRUE (engine->isAuditionActive());

    // 3 kHz sits on whole periods of a block at 48 kHz.
    const auto centre = run (3000.0, 0.5f, 3000.0, 0.25f);
    EXPECT_NEAR (amplitudeAt (centre.getReadPointer (0), 0, blockSize, 3000.0, fs), 0.5, 0.01);
    EXPECT_NEAR (amplitudeAt (centre.getReadPointer (1), 0, blockSize, 3000.0, fs), 0.25, 0.01);

    const auto away = run (375.0, 0.5f, 375.0, 0.5f);
    EXPECT_LT (away.getMagnitude (0, 0, blockSize), 0.05f);

    // Audition takes the place of normal processing, so the reduction meters must read zero.
    for (auto& reduction : engine->bandReductionDb)
        EXPECT_EQ (reduction.load(), 0.0f);
}

TEST_F (AuditionTest, SideAuditionHearsOnlyTheDifference)
{
    setBand (0, {.freq = 3000.0f, .q = 2.0f, .placement = 4});
    engine->auditionBand.exchange (0);

    // Equal channels have a side signal of exactly zero, and filters starting at rest keep it
    // there, so the test can ask for 0.0f without a tolerance.
    const auto same = run (3000.0, 0.5f, 3000.0, 0.5f);
    EXPECT_EQ (same.getMagnitude (0, blockSize), 0.0f);

    // Side is (0.5 - 0) / 2 = 0.25. It returns as +side on the left and -side on the right, which
    // the loop checks sample by sample.
    const auto leftOnly = run (3000.0, 0.5f, 3000.0, 0.0f);
    EXPECT_NEAR (amplitudeAt (leftOnly.getReadPointer (0), 0, blockSize, 3000.0, fs), 0.25, 0.01);

    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (leftOnly.getSample (1, i), -leftOnly.getSample (0, i)) << i;
}

TEST_F (AuditionTest, SoloedBandsAreHeardOnlyWhenPresentAndEnabled)
{
    setBand (0, {.freq = 3000.0f, .q = 4.0f, .solo = true});
    setBand (1, {.freq = 750.0f, .q = 4.0f, .solo = true});
    setBand (2, {.enabled = false, .freq = 12000.0f, .q = 4.0f, .solo = true});

    // Each channel carries the centre of one soloed band, so both bands must be audible together.
    // The other band lies two octaves away and still leaks a little, which the tolerance of 0.02
    // allows for.
    const auto both = run (3000.0, 0.5f, 750.0, 0.5f);
    EXPECT_NEAR (amplitudeAt (both.getReadPointer (0), 0, blockSize, 3000.0, fs), 0.5, 0.02);
    EXPECT_NEAR (amplitudeAt (both.getReadPointer (1), 0, blockSize, 750.0, fs), 0.5, 0.02);

    // 12 kHz is the centre of the disabled band, which would pass the full 0.5. What remains below
    // 0.05 comes from the skirts of the two enabled bands.
    const auto disabled = run (12000.0, 0.5f, 12000.0, 0.5f);
    EXPECT_LT (disabled.getMagnitude (0, blockSize), 0.05f);

    // An auditioned slot that holds no band hears nothing, solo or not.
    setBand (5, {.present = false});
    // A chosen audition slot takes precedence over solo. Slot 5 is empty, so the output is silent
    // even though the input sits on both soloed bands.
    engine->auditionBand.exchange (5);
    EXPECT_FALSE (engine->bands[5].present.load());
    EXPECT_TRUE (engine->isAuditionActive()) << "the soloed bands still count";
    const auto silent = run (3000.0, 0.5f, 750.0, 0.5f);
    EXPECT_EQ (silent.getMagnitude (0, blockSize), 0.0f);

    // auditionBand still holds 5 here, so the expectation also shows that an empty auditioned slot
    // does not keep audition active by itself.
    for (int k = 0; k < 3; ++k)
        setBand (k, {.present = false});
    EXPECT_FALSE (engine->isAuditionActive());
}

// The audition band-pass has unit gain at its centre and the user's Q, whatever the type.
struct AuditionShapeCase
{
    std::string name;
    double rate;
    BandType type;
    float freq;
    float q;
    double probe;
    double expectedDb;
};

void PrintTo (const AuditionShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class AuditionShapeTest : public testing::TestWithParam<AuditionShapeCase>
{
};

TEST_P (AuditionShapeTest, BandPassSitsAtTheBandWithItsQ)
{
    const auto& c = GetParam();
    EqualiserEngine engine;

    // Every slot gets the same shape and a gain of 6 dB, but only slot 0 is marked present. The
    // expected 0 dB at the centre shows that the gain plays no part.
    for (size_t k = 0; k < engine.bands.size(); ++k)
        engine.bands[k].setParameters (c.type, true, c.freq, 6.0f, c.q, false, 0, 0, k == 0, false, 0.0f,
                                       -24.0f, false, false, false);

    // Prepared for blocks of one sample, so that the probe can feed dryBuffer and read the output
    // one sample at a time. Calling processAudition() directly keeps the oversampler and its delay
    // out of the measurement.
    engine.prepare ({c.rate, 1, 2});
    engine.auditionBand.exchange (0);
    juce::AudioBuffer<float> out (2, 1);

    const auto gainDb = velto::test::steadyStateGainDb (
        [&] (float x)
        {
            engine.dryBuffer.setSample (0, 0, x);
            engine.dryBuffer.setSample (1, 0, x);
            engine.processAudition (out, c.rate);
            return out.getSample (0, 0);
        },
        c.probe, c.rate);

    EXPECT_NEAR (gainDb, c.expectedDb, 0.05);
}

// At 32 kHz a band set to 20 kHz lies above the Nyquist frequency of 16 kHz. Unit gain is expected
// at 15680 Hz, which is 0.49 of the rate, where the centre is held.
INSTANTIATE_TEST_SUITE_P (
    Bands, AuditionShapeTest,
    testing::Values (AuditionShapeCase{"BellAtItsCentre", 48000.0, BandType::bell, 1000.0f, 1.0f, 1000.0,
                                       0.0},
                     AuditionShapeCase{"BandAboveTheRateIsHeardAtTheLimit", 32000.0, BandType::bell, 20000.0f,
                                       1.0f, 15680.0, 0.0},
                     AuditionShapeCase{"HighCutAsABandPassAtItsFrequency", 48000.0, BandType::highCut,
                                       2000.0f, 0.707f, 2000.0, 0.0},
                     // An octave above a band-pass of Q 2: 1 / sqrt (1 + 4 * 1.5^2), -10 dB.
                     AuditionShapeCase{"LowCutOctaveAboveFollowsTheUserQ", 48000.0, BandType::lowCut, 300.0f,
                                       2.0f, 600.0, -10.0}),
    [] (const auto& testCase) { return testCase.param.name; });

//==============================================================================
TEST_F (EngineTest, SubBlocksFollowTheOversampledGrid)
{
    // 100 samples become 200 at the doubled rate, and the phase is the position within a sub-block
    // of 128. 200 - 128 = 72, then 72 + 200 = 272 and 272 - 256 = 16. The phase has to survive
    // from one call to the next.
    juce::AudioBuffer<float> buffer (2, 100);
    buffer.clear();

    engine->process (buffer, nullptr);
    EXPECT_EQ (engine->subBlockPhase, 72);
    engine->process (buffer, nullptr);
    EXPECT_EQ (engine->subBlockPhase, 16);
}

TEST_F (EngineTest, EmptyBlocksAndUnpreparedEnginesDoNothing)
{
    juce::AudioBuffer<float> empty (2, 0);
    engine->process (empty, nullptr);
    EXPECT_EQ (engine->processedBlocks.load(), 0u);

    EqualiserEngine unprepared;
    juce::AudioBuffer<float> buffer (2, 64);
    fillSine (buffer, 0, 1000.0, 0.5f, fs);
    const auto input = buffer;
    unprepared.process (buffer, nullptr);
    EXPECT_EQ (unprepared.processedBlocks.load(), 0u);
    EXPECT_EQ (buffer.getSample (0, 10), input.getSample (0, 10));

    // Prepared for blocks of no samples: nothing can be processed, and nothing hangs.
    EqualiserEngine sizeless;
    // Long buffers are cut into pieces of the prepared size. With a size of zero no piece would
    // ever use up the buffer, so the engine has to return early and leave it as it was.
    sizeless.prepare ({fs, 0, 2});
    sizeless.process (buffer, nullptr);
    EXPECT_EQ (sizeless.processedBlocks.load(), 0u);
    EXPECT_EQ (buffer.getSample (0, 10), input.getSample (0, 10));
}

TEST_F (EngineTest, LongBlocksRunInPreparedPiecesAndExtraChannelsStayUntouched)
{
    // The fixture's engine is prepared for 512 samples; this one for a whole block at once.
    const auto whole = makeTwin (2, 2000);

    // Both engines are set up by hand, because setBand() reaches only the fixture's own.
    for (auto* e : {engine.get(), whole.get()})
    {
        auto& band = e->bands[0];
        band.setParameters (BandType::highShelf, true, 3000.0f, 6.0f, 1.0f, false, 0, 0, true, true, 6.0f,
                            -30.0f, false, false, true);
        band.updateCoefficients (2.0 * fs);
    }

    juce::Random random (9);
    // The third channel is extra to the stereo engine. The side-chain ends at sample 1500, inside
    // the third piece (1024 to 1535), so both engines must treat its missing samples alike.
    juce::AudioBuffer<float> pieces (3, 2000), sidechain (2, 1500);

    for (auto* buffer : {&pieces, &sidechain})
        for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
            for (int i = 0; i < buffer->getNumSamples(); ++i)
                buffer->setSample (ch, i, random.nextFloat() - 0.5f);

    juce::AudioBuffer<float> expected (2, 2000);

    for (int ch = 0; ch < 2; ++ch)
        expected.copyFrom (ch, 0, pieces, ch, 0, 2000);

    // Copied before process() because the buffer is overwritten in place. Only its third channel
    // is compared afterwards.
    const auto third = pieces;
    engine->process (pieces, &sidechain);
    whole->process (expected, &sidechain);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (pieces.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;

    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (pieces.getSample (2, i), third.getSample (2, i));

    // 2000 samples in pieces of 512 make three full ones and a rest of 464, and each piece counts
    // as a block.
    EXPECT_EQ (engine->processedBlocks.load(), 4u);
}

TEST_F (EngineTest, MonoBlocksMeterBothSidesAlike)
{
    prepare (1);
    // The second side's gains are set to zero, so any use of them for a mono signal would pull its
    // meter away from the first side's. Both must show the peak of 0.5, about -6.02 dB.
    engine->inputGain[1] = 0.0f;
    engine->outputGain[1] = 0.0f;

    juce::AudioBuffer<float> buffer (1, blockSize);

    for (int b = 0; b < 4; ++b)
    {
        fillSine (buffer, 0, 1000.0, 0.5f, fs, int64_t{b} * blockSize);
        engine->process (buffer, nullptr);
    }

    EXPECT_NEAR (engine->outputPeakDb[0].load(), 20.0f * std::log10 (0.5f), 0.1f);
    EXPECT_EQ (engine->outputPeakDb[1].load(), engine->outputPeakDb[0].load());
    EXPECT_EQ (engine->processedBlocks.load(), 4u);
}

TEST_F (EngineTest, LatencyFollowsModeAndQuality)
{
    const auto zeroLatency = engine->latencySamples;
    EXPECT_EQ (zeroLatency, engine->oversamplerLatency);
    EXPECT_GT (zeroLatency, 0);

    // The linear-phase figure follows the quality at once, while latencySamples takes it up only
    // when the mode is 1.
    engine->setLinearPhaseQuality (2);
    EXPECT_EQ (engine->latencySamples, zeroLatency) << "a quality change alone keeps the zero-latency report";
    EXPECT_EQ (engine->getLinearPhaseLatency(), 544418);

    engine->setEqMode (1);
    EXPECT_EQ (engine->latencySamples, 544418);
    engine->setLinearPhaseQuality (1);
    EXPECT_EQ (engine->latencySamples, 272162);
    // Out-of-range values are brought back rather than ignored: quality 7 is stored as 2, and mode
    // 5 further down becomes 0.
    engine->setLinearPhaseQuality (7);
    EXPECT_EQ (engine->linearPhaseQuality.load(), 2);
    engine->setLinearPhaseQuality (0);
    EXPECT_EQ (engine->latencySamples, 5120);

    engine->setEqMode (5);
    EXPECT_EQ (engine->eqMode, 0);
    EXPECT_EQ (engine->latencySamples, zeroLatency);
}

TEST_F (EngineTest, DryDelayRingCoversEveryLatency)
{
    // 48 kHz halves seven times above 375 Hz: 512 + 929 + 4254 * 128 = 545953, so 2^20.
    EXPECT_EQ (engine->dryDelay.getNumSamples(), 1 << 20);
    EXPECT_EQ (engine->dryBuffer.getNumSamples(), blockSize);
    EXPECT_EQ (engine->dryBuffer.getNumChannels(), 2);
}

TEST_F (EngineTest, BypassFadesLinearlyOverTwentyMillisecondsBothWays)
{
    // A twin that is never bypassed, set up the same way, gives the processed signal.
    const auto twin = makeTwin (2);

    for (auto* e : {engine.get(), twin.get()})
    {
        auto& band = e->bands[2];
        band.setParameters (BandType::bell, true, 900.0f, 10.0f, 0.7f, false, 0, 0, true, false, 0.0f, -24.0f,
                            false, false, false);
        band.updateCoefficients (2.0 * fs);
    }

    const auto latency = engine->latencySamples;
    juce::Random random (3);
    std::vector<float> history;
    // 20 ms at 48 kHz is 960 samples, longer than one block. The blocks checked cover steps 1 to
    // 512, up to a mix of 512 / 960 = 0.533, and the fade ends in the block after.
    constexpr int fade = 960;

    for (int b = 0; b < 12; ++b)
    {
        // Four blocks lie between the switches, 2048 samples against a fade of 960, so the fade
        // back starts from a full bypass mix of 1.
        if (b == 4)
            engine->globalBypass.store (true);
        if (b == 8)
            engine->globalBypass.store (false);

        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = random.nextFloat() - 0.5f;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
            history.push_back (x);
        }

        auto processed = buffer;
        engine->process (buffer, nullptr);
        twin->process (processed, nullptr);

        if (b != 4 && b != 8)
            continue;

        for (int i = 0; i < blockSize; ++i)
        {
            const auto step = static_cast<float> (std::min (i + 1, fade)) / fade;
            const auto m = b == 4 ? step : 1.0f - step;
            // The dry sample is the input from latency samples earlier. For i = 0 in block 4 the
            // index is 2560 - 512 - latency, so the latency must not exceed 2048 for the history
            // to reach back far enough.
            const auto dry = history[history.size() - static_cast<size_t> (blockSize - i + latency)];
            ASSERT_NEAR (buffer.getSample (0, i), m * dry + (1.0f - m) * processed.getSample (0, i), 1.0e-5f)
                << "block " << b << " sample " << i;
        }
    }
}

TEST_F (EngineTest, BypassedZeroLatencyOutputStaysTheDelayedInputThroughAQualityChange)
{
    setBand (0, {.freq = 900.0f, .gainDb = 10.0f});
    // Bypass is switched on before prepare() so that the mix starts at full bypass. Otherwise the
    // first blocks would hold a fade and could not match the delayed input exactly.
    engine->globalBypass.store (true);
    prepare (2);

    const auto latency = engine->latencySamples;
    ASSERT_GT (latency, 0);
    juce::Random random (5);
    std::vector<float> history;

    for (int b = 0; b < 8; ++b)
    {
        // The linear-phase quality moves while the path stays zero latency.
        if (b == 3)
            engine->setLinearPhaseQuality (2);
        if (b == 5)
            engine->setLinearPhaseQuality (0);

        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = random.nextFloat() - 0.5f;
            buffer.setSample (0, i, x);
            // The right channel is the left inverted, so swapped or blended channels would show up
            // at once.
            buffer.setSample (1, i, -x);
            history.push_back (x);
        }

        engine->process (buffer, nullptr);

        for (int i = 0; i < blockSize; ++i)
        {
            // Position in the whole stream of the input expected at output sample i. It is
            // negative for the first latency samples, where the delay line still holds silence.
            const auto t = static_cast<int> (history.size()) - blockSize + i - latency;
            const auto expected = t >= 0 ? history[static_cast<size_t> (t)] : 0.0f;
            ASSERT_EQ (buffer.getSample (0, i), expected) << "block " << b << " sample " << i;
            ASSERT_EQ (buffer.getSample (1, i), -expected) << "block " << b << " sample " << i;
        }
    }

    EXPECT_EQ (engine->latencySamples, latency);
}

TEST_F (EngineTest, ResetReturnsTheRampsToRest)
{
    // Leaves a ramp under way towards 0.5. reset() must drop that target and return the gain to 1,
    // not merely jump to the end of the ramp.
    engine->autoGainSmoothed.setTargetValue (0.5f);
    engine->globalBypass.store (true);
    engine->reset();

    EXPECT_FALSE (engine->autoGainSmoothed.isSmoothing());
    EXPECT_EQ (engine->autoGainSmoothed.getCurrentValue(), 1.0f);
    // The bypass mix rests where the switch stands, here 1, so a reset during bypass does not
    // start a new fade.
    EXPECT_EQ (engine->bypassMix.getCurrentValue(), 1.0f);
    EXPECT_TRUE (engine->analyser.resetRequested.load());
}
} // namespace
