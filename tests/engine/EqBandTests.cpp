/*
 * Checks the whole life of an EqBand: settings are handed over, updateCoefficients sets a new
 * target, and glide moves the sounding filter sections towards it step by step. Sound is measured
 * by running sines through processCascade, while the display and response functions are compared
 * with closed formulas or with each other. Many tests read the band's fields directly to tell the
 * target from the design in use. Later tests cover values outside the usual ranges and check that
 * the processing path makes no heap allocation.
 */
#include "engine/EqBand.h"
#include "tests/engine/BandSettings.h"
#include "tests/engine/SteadyStateGain.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>

namespace
{
using velto::test::apply;
using velto::test::BandSettings;

// A band handed its settings and prepared, as the engine does: designed at the base rate and
// then moved to twice it, with the glide that completes the oversampled design.
std::unique_ptr<EqBand> makePreparedBand (const BandSettings& settings, double baseRate)
{
    // The order matters: settings come before prepare because prepare makes the first design from
    // them. The move to twice the rate then needs both calls, since updateCoefficients alone
    // leaves the main sections as they were.
    auto band = std::make_unique<EqBand>();
    apply (*band, settings);
    band->prepare (baseRate);
    band->updateCoefficients (2.0 * baseRate);
    band->glide (2.0 * baseRate);
    return band;
}

// The cap keeps a glide that fails to finish from hanging the run; the caller's check of the final
// frequency then fails instead.
void glideUntilDone (EqBand& band, double rate)
{
    for (int step = 0; step < 10000 && band.gliding; ++step)
        band.glide (rate);
}

constexpr double oversampledRate = 96000.0;
} // namespace

//==============================================================================
struct SteadyStateCase
{
    std::string name;
    BandSettings settings;
    double measureAt;
    // Zero can stand for "no reference" because a sine at 0 Hz has no steady gain to measure.
    double referenceAt; // 0: absolute gain; otherwise the gain relative to this frequency
    double expectedDb;
    double toleranceDb;
};

void PrintTo (const SteadyStateCase& c, std::ostream* os)
{
    *os << c.name;
}

class EqBandSteadyState : public testing::TestWithParam<SteadyStateCase>
{
};

TEST_P (EqBandSteadyState, SineGainMatchesTheFilterShape)
{
    const auto& c = GetParam();
    const auto band = makePreparedBand (c.settings, 0.5 * oversampledRate);
    // The reset removes what the previous sine left in the filters, so the two measurements of a
    // relative case do not affect each other. The input goes through channel 0 only.
    const auto gainAt = [&] (double f)
    {
        band->reset();
        return velto::test::steadyStateGainDb ([&] (float x) { return band->processCascade (0, x); }, f,
                                               oversampledRate);
    };

    auto measured = gainAt (c.measureAt);

    // A difference of two gains gives the fall per octave on its own, without any error in overall
    // level.
    if (c.referenceAt > 0.0)
        measured -= gainAt (c.referenceAt);

    EXPECT_NEAR (measured, c.expectedDb, c.toleranceDb);
}

namespace
{
// These three helpers set what their shape needs and leave the other settings at the defaults of
// BandSettings.
BandSettings bell (float freq, float gainDb, float q)
{
    return {.type = BandType::bell, .freq = freq, .gainDb = gainDb, .q = q};
}

BandSettings shelf (BandType type, float freq, float gainDb)
{
    return {.type = type, .freq = freq, .gainDb = gainDb};
}

// A Q of 1 gives the plain Butterworth response, as the cases at the cutoff rely on. The slope is
// an index: 0 to 3 stand for 12, 24, 36 and 48 dB per octave.
BandSettings cut (BandType type, float freq, int slope)
{
    return {.type = type, .freq = freq, .q = 1.0f, .slope = slope};
}

// About -3.01 dB. A Butterworth response has this gain at its cutoff whatever its order, so one
// number serves each slope.
const double butterworthCutoffDb = -10.0 * std::log10 (2.0);

// Two and three octaves beyond the cutoff a Butterworth cut of order 2N is 6.02 * 2N dB apart.
double octaveFallDb (int slope)
{
    // Slope 0 is order 2, giving (1 + 8^4) / (1 + 4^4) = 4097 / 257 or -12.03 dB. Slope 3 is order
    // 8 and gives -48.16 dB.
    const auto order = 2.0 * (slope + 1);
    return -10.0 * std::log10 ((1.0 + std::pow (8.0, 2.0 * order)) / (1.0 + std::pow (4.0, 2.0 * order)));
}
} // namespace

// A shelf has half its gain in dB at the corner, so 12 dB reads 6 there, and nearly the full gain
// five octaves away, at 31.25 or 32000 Hz for a corner of 1000. The octave cases measure at eight
// times and four times the distance from the cutoff, as octaveFallDb assumes.
INSTANTIATE_TEST_SUITE_P (
    Shapes, EqBandSteadyState,
    testing::Values (
        SteadyStateCase{"bellBoostAtCentre", bell (1000.0f, 12.0f, 1.0f), 1000.0, 0.0, 12.0, 0.01},
        SteadyStateCase{"narrowBellCutAtCentre", bell (2000.0f, -9.0f, 4.0f), 2000.0, 0.0, -9.0, 0.01},
        SteadyStateCase{"wideBellNearTheTop", bell (12000.0f, 24.0f, 0.5f), 12000.0, 0.0, 24.0, 0.01},
        SteadyStateCase{"flatBellPasses", bell (1000.0f, 0.0f, 1.0f), 3000.0, 0.0, 0.0, 1e-5},
        SteadyStateCase{"lowShelfHalfAtCorner", shelf (BandType::lowShelf, 1000.0f, 12.0f), 1000.0, 0.0, 6.0,
                        0.01},
        SteadyStateCase{"lowShelfFullBelow", shelf (BandType::lowShelf, 1000.0f, 12.0f), 31.25, 0.0, 12.0,
                        0.05},
        SteadyStateCase{"highShelfHalfAtCorner", shelf (BandType::highShelf, 2000.0f, -12.0f), 2000.0, 0.0,
                        -6.0, 0.01},
        SteadyStateCase{"highShelfFullAbove", shelf (BandType::highShelf, 1000.0f, -12.0f), 32000.0, 0.0,
                        -12.0, 0.05},
        SteadyStateCase{"lowCut12AtCutoff", cut (BandType::lowCut, 1000.0f, 0), 1000.0, 0.0,
                        butterworthCutoffDb, 0.01},
        SteadyStateCase{"lowCut24AtCutoff", cut (BandType::lowCut, 1000.0f, 1), 1000.0, 0.0,
                        butterworthCutoffDb, 0.01},
        SteadyStateCase{"lowCut36AtCutoff", cut (BandType::lowCut, 1000.0f, 2), 1000.0, 0.0,
                        butterworthCutoffDb, 0.01},
        SteadyStateCase{"lowCut48AtCutoff", cut (BandType::lowCut, 1000.0f, 3), 1000.0, 0.0,
                        butterworthCutoffDb, 0.01},
        SteadyStateCase{"highCut12AtCutoff", cut (BandType::highCut, 1000.0f, 0), 1000.0, 0.0,
                        butterworthCutoffDb, 0.01},
        SteadyStateCase{"highCut48AtCutoff", cut (BandType::highCut, 1000.0f, 3), 1000.0, 0.0,
                        butterworthCutoffDb, 0.01},
        SteadyStateCase{"lowCut12PerOctave", cut (BandType::lowCut, 1000.0f, 0), 125.0, 250.0,
                        octaveFallDb (0), 0.05},
        SteadyStateCase{"lowCut24PerOctave", cut (BandType::lowCut, 1000.0f, 1), 125.0, 250.0,
                        octaveFallDb (1), 0.05},
        SteadyStateCase{"lowCut36PerOctave", cut (BandType::lowCut, 1000.0f, 2), 125.0, 250.0,
                        octaveFallDb (2), 0.05},
        SteadyStateCase{"lowCut48PerOctave", cut (BandType::lowCut, 1000.0f, 3), 125.0, 250.0,
                        octaveFallDb (3), 0.05},
        SteadyStateCase{"highCut12PerOctave", cut (BandType::highCut, 500.0f, 0), 4000.0, 2000.0,
                        octaveFallDb (0), 0.2},
        SteadyStateCase{"highCut24PerOctave", cut (BandType::highCut, 500.0f, 1), 4000.0, 2000.0,
                        octaveFallDb (1), 0.3},
        SteadyStateCase{"highCut36PerOctave", cut (BandType::highCut, 500.0f, 2), 4000.0, 2000.0,
                        octaveFallDb (2), 0.4},
        SteadyStateCase{"highCut48PerOctave", cut (BandType::highCut, 500.0f, 3), 4000.0, 2000.0,
                        octaveFallDb (3), 0.5}),
    [] (const auto& testInfo) { return testInfo.param.name; });

//==============================================================================
TEST (EqBand, FirstHandOverAlwaysReportsAChange)
{
    EqBand band;
    // The first call has to report a change whatever the values are. If it compared them with the
    // band's initial fields, settings equal to those would be taken as unchanged.
    EXPECT_TRUE (band.setParameters (BandType::bell, true, 1000.0f, 0.0f, 1.0f, false, 0, 0, true, false,
                                     0.0f, -24.0f, false, false, false));
}

struct ChangeCase
{
    std::string name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*modify) (BandSettings&);
    bool expectChanged;
};

void PrintTo (const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EqBandChangeDetection : public testing::TestWithParam<ChangeCase>
{
};

TEST_P (EqBandChangeDetection, ReportsOnlyDesignChanges)
{
    const auto& c = GetParam();
    EqBand band;
    BandSettings settings;
    apply (band, settings);
    band.prepare (48000.0);
    // Handing over the same settings again must report nothing. Without this check a band that
    // always reported a change would pass the cases that expect one.
    ASSERT_FALSE (apply (band, settings));

    c.modify (settings);
    EXPECT_EQ (apply (band, settings), c.expectChanged);
}

// The tolerance for the continuous settings lies between the two moves tried, 0.0005 and 0.002.
// Switching the automatic threshold alone does not count as a change because it leaves the filter
// design as it is.
INSTANTIATE_TEST_SUITE_P (
    Settings, EqBandChangeDetection,
    testing::Values (ChangeCase{"tinyFreqMove", [] (BandSettings& s) { s.freq += 0.0005f; }, false},
                     ChangeCase{"freqMove", [] (BandSettings& s) { s.freq += 0.002f; }, true},
                     ChangeCase{"tinyGainMove", [] (BandSettings& s) { s.gainDb += 0.0005f; }, false},
                     ChangeCase{"gainMove", [] (BandSettings& s) { s.gainDb += 0.002f; }, true},
                     ChangeCase{"tinyQMove", [] (BandSettings& s) { s.q += 0.0005f; }, false},
                     ChangeCase{"qMove", [] (BandSettings& s) { s.q += 0.002f; }, true},
                     ChangeCase{"type", [] (BandSettings& s) { s.type = BandType::lowShelf; }, true},
                     ChangeCase{"enabled", [] (BandSettings& s) { s.enabled = false; }, true},
                     ChangeCase{"solo", [] (BandSettings& s) { s.solo = true; }, true},
                     ChangeCase{"slope", [] (BandSettings& s) { s.slope = 2; }, true},
                     ChangeCase{"placement", [] (BandSettings& s) { s.placement = 3; }, true},
                     ChangeCase{"present", [] (BandSettings& s) { s.present = false; }, true},
                     ChangeCase{"dynamic", [] (BandSettings& s) { s.dynamicActive = true; }, true},
                     ChangeCase{"tinyRangeMove", [] (BandSettings& s) { s.dynRange += 0.0005f; }, false},
                     ChangeCase{"range", [] (BandSettings& s) { s.dynRange = 12.0f; }, true},
                     ChangeCase{"tinyThresholdMove", [] (BandSettings& s) { s.dynThreshold += 0.0005f; },
                                false},
                     ChangeCase{"threshold", [] (BandSettings& s) { s.dynThreshold = -30.0f; }, true},
                     ChangeCase{"upward", [] (BandSettings& s) { s.dynUpward = true; }, true},
                     ChangeCase{"external", [] (BandSettings& s) { s.dynExternal = true; }, true},
                     ChangeCase{"autoThresholdOnly", [] (BandSettings& s) { s.dynAuto = true; }, false}),
    [] (const auto& testInfo) { return testInfo.param.name; });

TEST (EqBand, MovesWithinToleranceAreNotStored)
{
    EqBand band;
    BandSettings settings;
    apply (band, settings);
    band.prepare (48000.0);

    settings.freq = 1000.0005f;
    apply (band, settings);
    // The stored value stays at the last accepted one. If it followed small moves, a slow drift in
    // steps of 0.0005 would go on without ever being reported.
    EXPECT_EQ (band.freq, 1000.0f);
}

TEST (EqBand, AutoThresholdStillReachesTheDetector)
{
    EqBand band;
    BandSettings settings;
    apply (band, settings);
    band.prepare (48000.0);

    settings.dynAuto = true;
    // The return value speaks for the filter design alone. A caller that skips its update on false
    // must still find the mode switched in the detector.
    EXPECT_FALSE (apply (band, settings));
    EXPECT_TRUE (band.detector.autoMode);
}

//==============================================================================
TEST (EqBand, FirstDesignSnapsWithoutGlide)
{
    EqBand band;
    apply (band, bell (3000.0f, 6.0f, 2.0f));
    band.prepare (48000.0);

    // There is nothing to glide from at the first design, so the glide values and the main
    // sections start at the target.
    EXPECT_FALSE (band.gliding);
    EXPECT_EQ (band.mainL.freq, 3000.0);
    EXPECT_EQ (band.glideFreq, 3000.0f);
    // The section holds its gain as a linear factor, so 6 dB appears as about 1.995.
    EXPECT_NEAR (band.mainL.gain, std::pow (10.0, 6.0 / 20.0), 1e-6);
    // Channel 1 is measured here, which shows that the right-hand sections were designed along
    // with the left.
    EXPECT_NEAR (velto::test::steadyStateGainDb ([&] (float x) { return band.processCascade (1, x); }, 3000.0,
                                                 48000.0),
                 6.0, 0.01);
}

TEST (EqBand, LaterChangeGlidesInStepsOfTheTimeConstant)
{
    const auto band = makePreparedBand (bell (1000.0f, 0.0f, 1.0f), 48000.0);
    ASSERT_FALSE (band->gliding);

    apply (*band, bell (2000.0f, 0.0f, 1.0f));
    // This sets the target and starts the glide without touching the main sections; the sound
    // begins to move at the glide call below.
    band->updateCoefficients (oversampledRate);

    EXPECT_TRUE (band->gliding);
    EXPECT_EQ (band->mainL.freq, 1000.0) << "the main sections keep their design until the first glide step";

    band->glide (oversampledRate);
    // One step covers 8.5 percent of the way: 85 of the 1000 Hz between the old and the new
    // frequency.
    EXPECT_NEAR (band->glideFreq, 1085.0, 0.5);
    EXPECT_EQ (band->mainL.freq, static_cast<double> (band->glideFreq));
    EXPECT_EQ (band->mainR.freq, static_cast<double> (band->glideFreq));
}

TEST (EqBand, GlideEndsAtTheTargetWithoutAFurtherDesign)
{
    const auto band = makePreparedBand (bell (1000.0f, 0.0f, 1.0f), 48000.0);
    apply (*band, bell (2000.0f, 6.0f, 3.0f));
    band->updateCoefficients (oversampledRate);

    double lastDesignedFreq = 0.0;

    for (int step = 0; step < 10000 && band->gliding; ++step)
    {
        band->glide (oversampledRate);
        // Remembers the design of each step, so that the extra glide call after the end can be
        // compared with the last one made.
        lastDesignedFreq = band->mainL.freq;
    }

    ASSERT_FALSE (band->gliding);
    // The glide values land on the target exactly, while the section keeps its last design, which
    // may be off by up to 0.01 Hz. Code that needs the exact target has to read the glide values,
    // not the section.
    EXPECT_EQ (band->glideFreq, 2000.0f);
    EXPECT_EQ (band->glideGainDb, 6.0f);
    EXPECT_EQ (band->glideQ, 3.0f);
    EXPECT_EQ (band->mainL.freq, lastDesignedFreq);
    EXPECT_NEAR (band->mainL.freq, 2000.0, 0.01);
    EXPECT_LT (std::abs (band->mainL.freq - 2000.0), 0.01);

    band->glide (oversampledRate);
    EXPECT_EQ (band->mainL.freq, lastDesignedFreq) << "a finished glide designs nothing more";
}

TEST (EqBand, TypeChangeReachesTheMainSectionsAtTheFirstGlideStep)
{
    const auto band = makePreparedBand (bell (1000.0f, 6.0f, 1.0f), 48000.0);
    apply (*band, shelf (BandType::highShelf, 1000.0f, 6.0f));
    band->updateCoefficients (oversampledRate);
    // The kind of filter cannot be blended, so it switches whole. It still waits for the first
    // glide step, together with the other values.
    EXPECT_EQ (band->mainL.kind, FilterKind::bell);

    band->glide (oversampledRate);
    EXPECT_EQ (band->mainL.kind, FilterKind::highShelf);
    EXPECT_EQ (band->mainR.kind, FilterKind::highShelf);
}

TEST (EqBand, ExtraCutSectionsFollowTheMainSectionsGlide)
{
    const auto band = makePreparedBand (cut (BandType::lowCut, 1000.0f, 3), 48000.0);
    // The steepest cut is one main section and three extra ones, each of order 2, which makes
    // order 8.
    ASSERT_EQ (band->numExtraActive, 3);

    apply (*band, cut (BandType::lowCut, 4000.0f, 3));
    band->updateCoefficients (oversampledRate);

    // Compares the extra sections of both channels with the left main section. If they moved at
    // different times, the cascade would not be a Butterworth cut in between.
    const auto expectExtrasAt = [&] (double expected)
    {
        for (auto* cascade : {&band->extraL, &band->extraR})
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ ((*cascade)[i].freq, expected) << "extra section " << i;
    };

    // After the new target is set but before a glide step, the extra sections must still stand at
    // the old frequency with the main one.
    expectExtrasAt (band->mainL.freq);

    for (int step = 0; step < 5; ++step)
    {
        band->glide (oversampledRate);
        expectExtrasAt (band->mainL.freq);
    }

    glideUntilDone (*band, oversampledRate);
    expectExtrasAt (band->mainL.freq);
    EXPECT_NEAR (band->mainL.freq, 4000.0, 0.01);
}

TEST (EqBand, AChangeReachesTheSoundOnlyThroughTheGlide)
{
    // Until the next glide step a changed cut must sound exactly like the unchanged one: had any
    // section jumped to the new design, the output would step (a click under automation).
    const auto moved = makePreparedBand (cut (BandType::highCut, 2000.0f, 3), 48000.0);
    const auto unchanged = makePreparedBand (cut (BandType::highCut, 2000.0f, 3), 48000.0);
    const auto omega = 2.0 * std::numbers::pi * 300.0 / oversampledRate;
    const auto input = [&] (int n) { return static_cast<float> (0.5 * std::sin (omega * n)); };

    int n = 0;

    // Fills the memory of both bands with the same signal first, so that a section jumping to a
    // new design would show at once in the output.
    for (; n < 1000; ++n)
    {
        moved->processCascade (0, input (n));
        unchanged->processCascade (0, input (n));
    }

    apply (*moved, cut (BandType::highCut, 200.0f, 3));
    moved->updateCoefficients (oversampledRate);

    // The end is fixed before n moves on. GoogleTest evaluates each argument once, so both bands
    // advance by exactly one sample per comparison and their states stay in step.
    for (const auto end = n + 64; n < end; ++n)
        ASSERT_EQ (moved->processCascade (0, input (n)), unchanged->processCascade (0, input (n)))
            << "sample " << n;

    // Both bands get the step, so the difference that follows comes from the new target and not
    // from the call itself.
    moved->glide (oversampledRate);
    unchanged->glide (oversampledRate);
    EXPECT_NE (moved->processCascade (0, input (n)), unchanged->processCascade (0, input (n)));
}

//==============================================================================
TEST (EqBand, FrequencyIsHeldBelowTheSectionRateLimit)
{
    const auto band = std::make_unique<EqBand>();
    apply (*band, bell (20000.0f, 6.0f, 1.0f));
    band->prepare (32000.0);
    // The design is held at 0.49 of the rate: 0.49 * 32000 = 15680.
    EXPECT_DOUBLE_EQ (band->mainL.freq, 15680.0);

    band->updateCoefficients (64000.0);
    band->glide (64000.0);
    // At 64000 Hz the limit is 31360, so the requested 20000 Hz fits. One step reaches it in full,
    // with no gradual climb from 15680.
    EXPECT_EQ (band->mainL.freq, 20000.0);
    EXPECT_FALSE (band->gliding);
}

TEST (EqBand, FrequencyBelowOneHertzDesignsAtOneHertz)
{
    const auto band = std::make_unique<EqBand>();
    apply (*band, cut (BandType::lowCut, 0.25f, 2));
    band->prepare (48000.0);

    EXPECT_EQ (band->mainL.freq, 1.0);
    // Slope 2 uses two extra sections, so index 1 is the last one in use; the floor has to reach
    // it as well as the main section.
    EXPECT_EQ (band->extraR[1].freq, 1.0);
}

TEST (EqBand, GainAtOrBelowMinusSixtyCutsFully)
{
    for (const auto gainDb : {-60.0f, -80.0f})
    {
        const auto band = makePreparedBand (bell (1000.0f, gainDb, 1.0f), 48000.0);
        // From -60 dB down the gain is taken as exactly zero, not as the 0.001 that -60 dB would
        // otherwise mean, so both values give the same design.
        EXPECT_EQ (band->mainL.gain, 0.0);
        EXPECT_LT (velto::test::steadyStateGainDb ([&] (float x) { return band->processCascade (0, x); },
                                                   1000.0, oversampledRate),
                   -80.0);
    }
}

TEST (EqBand, ResetClearsFilterMemoryButKeepsTheDesign)
{
    const auto band = makePreparedBand (cut (BandType::lowCut, 1000.0f, 3), 48000.0);

    for (int i = 0; i < 1000; ++i)
        band->processCascade (0, 0.5f);

    // Silence in with a non-zero output proves that the filters hold some memory; otherwise the
    // zero after the reset would show nothing.
    ASSERT_NE (band->processCascade (0, 0.0f), 0.0f);

    band->reset();
    EXPECT_EQ (band->processCascade (0, 0.0f), 0.0f);
    // The design survives the reset, so the band can go on processing without another prepare.
    EXPECT_EQ (band->numExtraActive, 3);
    EXPECT_EQ (band->mainL.kind, FilterKind::highPass);
}

//==============================================================================
TEST (EqBand, DisplayMagnitudeFollowsTheSettings)
{
    EqBand band;
    apply (band, bell (1000.0f, 6.0f, 1.0f));
    // The display path works straight from the settings: no prepare and no updateCoefficients has
    // been called on this band.
    EXPECT_NEAR (band.magnitudeAt (1000.0, 48000.0), 6.0, 1e-5);

    apply (band, bell (1000.0f, -3.0f, 1.0f));
    // The rate and frequency are the same as in the call before, so the changed settings alone
    // must cause a new display design.
    EXPECT_NEAR (band.magnitudeAt (1000.0, 48000.0), -3.0, 1e-5) << "a stale cached design";

    apply (band, cut (BandType::lowCut, 1000.0f, 3));
    EXPECT_NEAR (band.magnitudeAt (1000.0, 48000.0), -10.0 * std::log10 (2.0), 1e-3);
    // One octave below the cutoff, order 8 gives 2^16 in the power formula, about -48.2 dB.
    EXPECT_NEAR (band.magnitudeAt (500.0, 48000.0), -10.0 * std::log10 (1.0 + std::pow (2.0, 16.0)), 1e-3);
}

TEST (EqBand, DisplayDesignIsCachedPerSampleRate)
{
    EqBand band;
    apply (band, bell (1000.0f, 6.0f, 1.0f));
    const auto first = band.magnitudeAt (2000.0, 48000.0);

    // A design that does not match the cache keys would be used as it stands.
    band.displaySpec.gainDb = 0.0;
    EXPECT_EQ (band.magnitudeAt (2000.0, 48000.0), 0.0);

    EXPECT_EQ (band.magnitudeAt (2000.0, 96000.0), first);
}

TEST (EqBand, CurrentMagnitudeUsesTheTargetValues)
{
    EqBand band;
    apply (band, bell (1000.0f, 6.0f, 1.0f));
    band.prepare (48000.0);
    band.updateCoefficients (oversampledRate);
    EXPECT_NEAR (band.currentMagnitudeDb (1000.0), 6.0, 1e-5);

    apply (band, bell (1000.0f, 12.0f, 1.0f));
    // Unlike magnitudeAt, this follows the last updateCoefficients and not the latest settings, so
    // it still gives 6 dB after the hand-over.
    EXPECT_NEAR (band.currentMagnitudeDb (1000.0), 6.0, 1e-5) << "not designed yet";

    band.updateCoefficients (oversampledRate);
    EXPECT_NEAR (band.currentMagnitudeDb (1000.0), 12.0, 1e-5) << "the target, while the glide is under way";
}

TEST (EqBand, ResponseModelAgreesWithTheAnalogMagnitude)
{
    const BandSettings cases[] = {
        bell (1000.0f, 9.0f, 2.0f),
        shelf (BandType::lowShelf, 300.0f, -7.5f),
        shelf (BandType::highShelf, 8000.0f, 4.0f),
        cut (BandType::lowCut, 80.0f, 3),
        cut (BandType::highCut, 12000.0f, 1),
        bell (5000.0f, -24.0f, 0.3f),
    };

    for (const auto& settings : cases)
    {
        EqBand band;
        apply (band, settings);
        band.prepare (48000.0);
        // The model has to be refreshed after the design; responseMagnitudeSquared is then
        // evaluated from it.
        band.updateResponseModel();

        for (const auto f : {20.0, 75.0, 300.0, 1000.0, 4000.0, 12000.0, 20000.0})
            EXPECT_NEAR (10.0 * std::log10 (band.responseMagnitudeSquared (f * f)),
                         band.currentMagnitudeDb (f), 1e-4)
                << "type " << static_cast<int> (settings.type) << " at " << f << " Hz";
    }
}

//==============================================================================
struct HostileCase
{
    std::string name;
    BandSettings settings;
    std::optional<float> designQ; // a Q put straight into the design, past the hand-over
};

void PrintTo (const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class EqBandHostileInput : public testing::TestWithParam<HostileCase>
{
};

TEST_P (EqBandHostileInput, NeverProducesNaN)
{
    const auto& c = GetParam();
    auto settings = c.settings;
    // Turns the dynamics on so that the same odd values also go through the detector and its gain
    // filters.
    settings.dynamicActive = true;
    const auto band = std::make_unique<EqBand>();
    apply (*band, settings);

    // Set before prepare so that the first design already meets the value, which the hand-over
    // might otherwise have replaced.
    if (c.designQ)
        band->q = *c.designQ;

    band->prepare (48000.0);
    apply (*band, settings);
    band->updateCoefficients (oversampledRate);
    band->updateResponseModel();
    // The extra sections sit in a fixed set of three, so a slope of 7 must not raise the count
    // above that.
    EXPECT_LE (band->numExtraActive, 3);

    for (int block = 0; block < 40; ++block)
    {
        band->glide (oversampledRate);

        for (int i = 0; i < 128; ++i)
        {
            const auto x = static_cast<float> (0.5 * std::sin (0.05 * (block * 128 + i)));
            // The detector runs before its gain filter on each sample, since it sets the change
            // that the filter applies.
            const auto dynamicGain = band->detector.processSample (x, x, 2);
            // Changing the channel from block to block exercises the left and the right cascade
            // with one loop.
            const auto y = band->processCascade (block % 2, band->detector.gainFilterL.process (x));
            ASSERT_TRUE (std::isfinite (y)) << "sample " << block * 128 + i;
            ASSERT_TRUE (std::isfinite (dynamicGain));
        }
    }

    EXPECT_TRUE (std::isfinite (band->detector.levelDb.load()));
    EXPECT_TRUE (std::isfinite (band->magnitudeAt (1000.0, 48000.0)));
    EXPECT_TRUE (std::isfinite (band->currentMagnitudeDb (1000.0)));
    // The argument is a squared frequency, so this asks for the response at 1000 Hz.
    EXPECT_TRUE (std::isfinite (band->responseMagnitudeSquared (1.0e6)));
}

namespace
{
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();

// Takes the settings by value, so the caller's copy stays as it is and a helper's result can be
// altered in place.
BandSettings withQ (BandSettings s, float q)
{
    s.q = q;
    return s;
}
} // namespace

// A NaN Q is tried on two routes: through the hand-over, and written into the band's field to see
// that the design guards itself. Slopes of 7 and -1 lie on either side of the valid 0 to 3.
INSTANTIATE_TEST_SUITE_P (
    Inputs, EqBandHostileInput,
    testing::Values (
        HostileCase{"bellQZero", withQ (bell (1000.0f, 12.0f, 1.0f), 0.0f), std::nullopt},
        HostileCase{"bellQNegative", withQ (bell (1000.0f, -12.0f, 1.0f), -2.0f), std::nullopt},
        HostileCase{"bellQNaNHandedOver", withQ (bell (1000.0f, 12.0f, 1.0f), notANumber), std::nullopt},
        HostileCase{"bellQNaNInTheDesign", bell (1000.0f, 12.0f, 1.0f), notANumber},
        HostileCase{"shelfQNaNInTheDesign", shelf (BandType::lowShelf, 200.0f, 9.0f), notANumber},
        HostileCase{"cutQZero", withQ (cut (BandType::lowCut, 100.0f, 3), 0.0f), std::nullopt},
        HostileCase{"cutQNaNInTheDesign", cut (BandType::highCut, 3000.0f, 2), notANumber},
        HostileCase{"cutSlopeBeyondTable", cut (BandType::highCut, 5000.0f, 7), std::nullopt},
        HostileCase{"cutSlopeNegative", cut (BandType::lowCut, 100.0f, -1), std::nullopt}),
    [] (const auto& testInfo) { return testInfo.param.name; });

TEST (EqBand, NaNQInTheDesignActsAsTheFloor)
{
    const auto designWithQ = [] (float q)
    {
        auto band = std::make_unique<EqBand>();
        apply (*band, bell (1000.0f, 12.0f, 1.0f));
        band->q = q;
        band->prepare (48000.0);
        return band;
    };

    const auto nanBand = designWithQ (std::numeric_limits<float>::quiet_NaN());
    // As a float, 0.01 is slightly below the double 0.01, so this value is raised to the floor
    // too. That is why the two k values can be compared for exact equality.
    const auto floorBand = designWithQ (0.01f);
    EXPECT_EQ (nanBand->mainL.q, 0.01);
    EXPECT_EQ (nanBand->mainL.k, floorBand->mainL.k);
}

//==============================================================================
TEST (EqBand, AudioThreadWorkDoesNotAllocate)
{
    const auto band = std::make_unique<EqBand>();
    // The band and its settings are made before the counter, so what they may allocate is not
    // counted. The steepest cut keeps all three extra sections at work.
    BandSettings settings = cut (BandType::lowCut, 100.0f, 3);
    settings.dynamicActive = true;

    velto::test::AllocationCounter counter;
    apply (*band, settings);
    band->prepare (48000.0);
    band->updateCoefficients (oversampledRate);

    // A second target makes the blocks below run through a real glide from 100 to 400 Hz, with
    // redesigns between the blocks.
    settings.freq = 400.0f;
    apply (*band, settings);
    band->updateCoefficients (oversampledRate);

    for (int block = 0; block < 20; ++block)
    {
        band->glide (oversampledRate);

        for (int i = 0; i < 128; ++i)
        {
            band->detector.processSample (0.1f, 0.1f, 2);
            band->processCascade (0, 0.1f);
        }
    }

    // The response and display functions are called inside the count as well, because they build
    // or refresh designs of their own.
    band->updateResponseModel();
    band->responseMagnitudeSquared (1.0e4);
    band->magnitudeAt (1000.0, 48000.0);
    band->currentMagnitudeDb (1000.0);
    band->reset();

    EXPECT_EQ (counter.getCount(), 0u);
}
