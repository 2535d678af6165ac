/*
 * Feeds a DynamicDetector constant or sine input and compares the change it returns, and the
 * values it publishes, with numbers worked out by hand or by a separate model of the knee. A
 * positive change is a cut and a negative one a boost. Most tests build the detector through
 * makeDetector, which prepares it for a rate and then hands it settings, and run it through feed
 * until the envelope and the change have settled. The remaining ones check learning, release,
 * floors for bad settings, the publishing interval, heap use and the logarithm behind the levels.
 */
#include "engine/DecibelLevel.h"
#include "engine/DynamicDetector.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>

namespace
{
constexpr double detectorRate = 96000.0;

// A test names just the settings it varies and leaves the rest at these defaults. Designated
// initialisers must follow the order of declaration, so moving a member here breaks the calls that
// name it together with its neighbours.
struct DetectorSettings
{
    BandType type = BandType::lowShelf;
    float freq = 1000.0f;
    float q = 1.0f;
    bool enabled = true;
    float rangeDb = 6.0f;
    float thresholdDb = -24.0f;
    bool autoThreshold = false;
    bool upward = false;
};

// setParameters takes its arguments by position, with neighbouring floats and neighbouring bools
// that could be swapped without a compile error. Passing them on from named members keeps that
// risk in one place.
void apply (DynamicDetector& detector, const DetectorSettings& s)
{
    detector.setParameters (s.type, s.freq, s.q, s.enabled, s.rangeDb, s.thresholdDb, s.autoThreshold,
                            s.upward);
}

// A low shelf's detector low-passes its input, so DC reaches the envelope at exactly its level.
std::unique_ptr<DynamicDetector> makeDetector (const DetectorSettings& settings, double rate = detectorRate)
{
    auto detector = std::make_unique<DynamicDetector>();
    detector->prepare (rate);
    apply (*detector, settings);
    return detector;
}

// Inverse of 20 * log10: -20 dB gives the constant sample 0.1 and 0 dB gives 1.0.
float dcAt (float levelDb)
{
    return std::pow (10.0f, levelDb / 20.0f);
}

// Turns the duration into samples with the detector's own rate, so 2 s at 96000 Hz is 192000
// calls, and returns the change from the last one. A duration shorter than one sample returns 0.
float feed (DynamicDetector& detector, float value, double seconds)
{
    auto gain = 0.0f;

    for (auto n = static_cast<long> (seconds * detector.rate); n > 0; --n)
        gain = detector.processSample (value, value, 2);

    return gain;
}
} // namespace

//==============================================================================
struct ManualCase
{
    // Becomes part of the test's name, so GoogleTest needs it unique within the suite and made of
    // letters, digits or underscores.
    std::string name;
    float thresholdDb;
    float rangeDb;
    float levelDb;
    bool upward;
    float expectedGainDb;
};

// GoogleTest finds this through the namespace of ManualCase, so the two must stay together;
// without it a failing case is printed as raw bytes.
void PrintTo (const ManualCase& c, std::ostream* os)
{
    *os << c.name;
}

class DynamicDetectorManual : public testing::TestWithParam<ManualCase>
{
};

TEST_P (DynamicDetectorManual, SteadyLevelSettlesOnTheKneeCurve)
{
    const auto& c = GetParam();
    const auto detector = makeDetector (
        {.rangeDb = c.rangeDb, .thresholdDb = c.thresholdDb, .autoThreshold = false, .upward = c.upward});

    // The expected numbers belong to the static curve, so the input is held until the envelope and
    // the change have stopped moving. A much shorter feed would measure the approach instead.
    const auto gainDb = feed (*detector, dcAt (c.levelDb), 2.0);

    EXPECT_NEAR (gainDb, c.expectedGainDb, 1e-3);
    EXPECT_NEAR (detector->reductionDb.load(), c.expectedGainDb, 1e-3);
    EXPECT_NEAR (detector->levelDb.load(), c.levelDb, 1e-3)
        << "a float envelope settles within a few hundred ulps";
    // The published threshold is the one in force after clamping: a setting of -70 dB reads back
    // as -60.
    EXPECT_EQ (detector->thresholdDb.load(), std::clamp (c.thresholdDb, -60.0f, 0.0f));
    EXPECT_TRUE (detector->ready.load());
}

// With 12 dB over the threshold the slope of 0.75 asks for 9 dB, which a range of 6 cuts to 6. At
// the threshold itself the knee gives 0.75 * 3 * 3 / 12 = 0.5625. A threshold of -70 acts as -60,
// so -45 dB is 15 over and yields 11.25, not 18.75. Upward at -70 dB the full 6 dB is halved by
// the fade, which gives -3.
INSTANTIATE_TEST_SUITE_P (
    Levels, DynamicDetectorManual,
    testing::Values (ManualCase{"limitedByRange", -24.0f, 6.0f, -12.0f, false, 6.0f},
                     ManualCase{"aboveTheKnee", -24.0f, 24.0f, -12.0f, false, 9.0f},
                     ManualCase{"kneeTop", -24.0f, 24.0f, -21.0f, false, 2.25f},
                     ManualCase{"kneeMiddle", -24.0f, 6.0f, -24.0f, false, 0.5625f},
                     ManualCase{"belowTheKnee", -24.0f, 6.0f, -27.5f, false, 0.0f},
                     ManualCase{"rangeAboveTwentyFourHolds", -60.0f, 30.0f, 0.0f, false, 24.0f},
                     ManualCase{"negativeRangeIsNone", -60.0f, -1.0f, 0.0f, false, 0.0f},
                     ManualCase{"thresholdBelowSixtyHolds", -70.0f, 24.0f, -45.0f, false, 11.25f},
                     ManualCase{"upwardHalfFaded", -30.0f, 6.0f, -70.0f, true, -3.0f},
                     ManualCase{"upwardFull", -30.0f, 6.0f, -50.0f, true, -6.0f},
                     ManualCase{"upwardSilentBelowEighty", -30.0f, 6.0f, -90.0f, true, 0.0f},
                     ManualCase{"upwardAboveThreshold", -30.0f, 6.0f, -20.0f, true, 0.0f}),
    [] (const auto& testInfo) { return testInfo.param.name; });

TEST (DynamicDetector, NaNRangeOrThresholdHoldsAtTheirFloors)
{
    constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();

    // A NaN range is no range: without the floor a 0 dB level over a -60 dB threshold would
    // cut by 45 dB, far beyond the largest range there is.
    const auto noRange = makeDetector ({.rangeDb = notANumber, .thresholdDb = -60.0f});
    EXPECT_EQ (feed (*noRange, dcAt (0.0f), 1.0), 0.0f);
    EXPECT_EQ (noRange->range, 0.0f);

    // A level of -12 dB lies 48 dB above the floor of -60, which asks for 36 dB and is limited to
    // 6. Higher thresholds would end at the same 6 dB, so the published threshold is checked as
    // well.
    const auto lowestThreshold = makeDetector ({.rangeDb = 6.0f, .thresholdDb = notANumber});
    EXPECT_NEAR (feed (*lowestThreshold, dcAt (-12.0f), 2.0), 6.0f, 1e-3);
    EXPECT_EQ (lowestThreshold->thresholdDb.load(), -60.0f);
}

TEST (DynamicDetector, GainFiltersApplyTheReduction)
{
    const auto detector = makeDetector ({.rangeDb = 6.0f, .thresholdDb = -24.0f});
    // The gain filter takes its design from the detector's own processing, so the reduction has to
    // settle before the filter is measured by itself.
    feed (*detector, dcAt (-12.0f), 2.0);

    // The low shelf reaches its full gain at DC.
    auto& gainFilter = detector->gainFilterL;
    float out = 0.0f;

    for (int n = 0; n < 96000; ++n)
        out = gainFilter.process (0.5f);

    // A reduction of +6 has to come out as -6 dB of filter gain: 0.5 in settles at about 0.2506.
    EXPECT_NEAR (20.0 * std::log10 (out / 0.5f), -6.0, 1e-3);
}

//==============================================================================
TEST (DynamicDetector, AutoThresholdSitsJustAboveTheLearnedLevel)
{
    // Both directions learn -20 dB, but the threshold lands 1 dB above it for cuts and 2 dB above
    // it for boosts. The knee then gives 1/3 * 2 * 2 / 12 = 0.111 dB of cut, or 1/3 * 5 * 5 / 12 =
    // 0.694 dB of boost.
    for (const auto upward : {false, true})
    {
        const auto detector = makeDetector ({.rangeDb = 24.0f, .autoThreshold = true, .upward = upward});
        const auto gainDb = feed (*detector, dcAt (-20.0f), 4.0);

        EXPECT_TRUE (detector->ready.load());
        EXPECT_NEAR (detector->thresholdDb.load(), upward ? -18.0f : -19.0f, 1e-3);

        // Inside the knee at the auto slope of 1/3: 1 dB below the threshold, or 2 dB upward
        // under it, which boosts.
        const auto expected = upward ? -(1.0f / 3.0f) * 25.0f / 12.0f : (1.0f / 3.0f) * 4.0f / 12.0f;
        EXPECT_NEAR (gainDb, expected, 1e-4) << (upward ? "upward" : "downward");
    }
}

TEST (DynamicDetector, AutoChangeIsLimitedByAThirdOfTheRange)
{
    // The second number is the largest change expected. It does not simply scale with the range:
    // 2.1 is 0.35 of 6, while a range of 24 stops at 3.
    for (const auto& [range, limit] : {std::pair{24.0f, 3.0f}, std::pair{6.0f, 2.1f}})
    {
        const auto detector = makeDetector ({.rangeDb = range, .autoThreshold = true});
        // Learning at -40 dB puts the threshold near -39, so the jump to -10 dB is about 29 dB
        // over. At a slope of 1/3 that asks for nearly 10 dB, well past either limit.
        feed (*detector, dcAt (-40.0f), 0.5);

        auto largest = 0.0f;

        for (int n = 0; n < 9600; ++n)
            largest = std::max (largest, detector->processSample (dcAt (-10.0f), 0.0f, 1));

        EXPECT_LE (largest, limit + 1e-5f) << "range " << range;
        // The lower bound shows that the limit was really reached; a detector that did nothing
        // would pass the upper bound alone.
        EXPECT_GT (largest, 0.95f * limit) << "range " << range;
    }
}

TEST (DynamicDetector, NothingHappensWhileLearning)
{
    const auto detector = makeDetector ({.rangeDb = 24.0f, .thresholdDb = -60.0f, .autoThreshold = true});
    // Learning takes 0.1 s of audible input, which is 9600 samples at this rate.
    const auto window = static_cast<int> (detectorRate * 0.1);

    // Stops one sample short of the window. The manual threshold of -60 dB would cut this
    // full-scale input heavily, so an exact 0 shows that it is not used in the meantime.
    for (int n = 0; n < window - 1; ++n)
    {
        ASSERT_EQ (detector->processSample (1.0f, 1.0f, 2), 0.0f) << "sample " << n;
        ASSERT_FALSE (detector->ready.load());
    }

    feed (*detector, 1.0f, 0.01);
    EXPECT_TRUE (detector->ready.load());
}

TEST (DynamicDetector, LevelsAtOrBelowMinusEightyFiveNeverLearn)
{
    const auto detector = makeDetector ({.rangeDb = 24.0f, .thresholdDb = -60.0f, .autoThreshold = true});
    // One second is ten times the learning window, so the detector stays unready because of the
    // level and not for lack of time.
    const auto gainDb = feed (*detector, dcAt (-90.0f), 1.0);

    EXPECT_EQ (gainDb, 0.0f);
    EXPECT_FALSE (detector->ready.load());
    EXPECT_EQ (detector->learnCount, 0);
}

TEST (DynamicDetector, SwitchingAutoModeRestartsLearning)
{
    const auto detector = makeDetector ({.rangeDb = 24.0f, .autoThreshold = true});
    feed (*detector, dcAt (-20.0f), 0.5);
    ASSERT_TRUE (detector->ready.load());

    // Going to manual and back must discard what was learned. The 0.05 s that follow are half a
    // window, so a detector that had kept its old level would still report ready.
    apply (*detector, {.rangeDb = 24.0f, .autoThreshold = false});
    apply (*detector, {.rangeDb = 24.0f, .autoThreshold = true});
    feed (*detector, dcAt (-20.0f), 0.05);
    EXPECT_FALSE (detector->ready.load());
}

//==============================================================================
TEST (DynamicDetector, SwitchedOffReleasesThenGoesIdle)
{
    DetectorSettings settings{.rangeDb = 4.0f, .thresholdDb = -24.0f};
    const auto detector = makeDetector (settings);
    const auto held = feed (*detector, dcAt (-12.0f), 2.0);
    ASSERT_NEAR (held, 4.0f, 1e-3f);

    settings.enabled = false;
    apply (*detector, settings);

    // The release time constant is 150 ms.
    const auto afterRelease = feed (*detector, dcAt (-12.0f), 0.15);
    // One time constant leaves 1/e of the held change, about 1.47 of the 4 dB, although the input
    // is as loud as before.
    EXPECT_NEAR (afterRelease / held, std::exp (-1.0f), 1e-3);

    feed (*detector, dcAt (-12.0f), 2.0);
    // After 2.15 s a pure exponential would still hold about 2e-6 dB. The exact 0 therefore shows
    // that the release has an end, after which the published values return to their idle state.
    EXPECT_EQ (detector->processSample (dcAt (-12.0f), 0.0f, 1), 0.0f);
    EXPECT_EQ (detector->reductionDb.load(), 0.0f);
    EXPECT_EQ (detector->levelDb.load(), -120.0f);
    EXPECT_FALSE (detector->ready.load());
}

TEST (DynamicDetector, CutBandsHaveNoDynamics)
{
    DetectorSettings settings{.rangeDb = 6.0f, .thresholdDb = -30.0f};
    const auto detector = makeDetector (settings);
    feed (*detector, dcAt (-12.0f), 0.5);
    // Makes sure there is a change to drop; otherwise the zeros expected below would prove
    // nothing.
    ASSERT_GT (detector->reductionDb.load(), 1.0f);

    settings.type = BandType::lowCut;
    apply (*detector, settings);

    // Unlike switching the band off, a change to a cut type takes effect within the hand-over
    // itself: these values are read before another sample is processed.
    EXPECT_FALSE (detector->active);
    EXPECT_EQ (detector->reductionDb.load(), 0.0f);
    EXPECT_EQ (detector->levelDb.load(), -120.0f);
    EXPECT_EQ (detector->thresholdDb.load(), -30.0f) << "the reset publishes the threshold it held";
    EXPECT_FALSE (detector->ready.load());
    EXPECT_EQ (feed (*detector, dcAt (-12.0f), 0.1), 0.0f);
}

TEST (DynamicDetector, BellDetectionHasUnitGainAtItsCentreForEveryQ)
{
    for (const auto q : {0.3f, 1.0f, 8.0f})
    {
        const auto detector = makeDetector ({.type = BandType::bell, .freq = 1000.0f, .q = q});
        auto& filter = detector->detectFilterL;
        double peak = 0.0;

        for (int n = 0; n < 96000; ++n)
        {
            const auto y = filter.process (static_cast<float> (
                               std::sin (2.0 * std::numbers::pi * 1000.0 * n / 96000.0))) *
                           detector->levelScale;

            // The first half second is left out because the filter is still building up then. At
            // 96 samples per cycle a sample lies close enough to each crest to read the peak
            // within the tolerance.
            if (n > 48000)
                peak = std::max (peak, static_cast<double> (std::abs (y)));
        }

        EXPECT_NEAR (peak, 1.0, 2e-3) << "Q " << q;
    }
}

TEST (DynamicDetector, QAtOrBelowZeroOrNaNScalesByTheFlooredQ)
{
    for (const auto q : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()})
    {
        const auto detector = makeDetector ({.type = BandType::bell, .q = q, .rangeDb = 6.0f});
        // The scale for a bell is the inverse of its Q, so the floor of 0.01 gives 100. A NaN
        // fails ordinary comparisons, which is why it is tested beside zero and the negative
        // value.
        EXPECT_FLOAT_EQ (detector->levelScale, 100.0f) << "Q " << q;
        EXPECT_EQ (detector->detectFilterL.q, 0.01);

        for (int n = 0; n < 9600; ++n)
            ASSERT_TRUE (
                std::isfinite (detector->processSample (static_cast<float> (std::sin (0.07 * n)), 0.0f, 1)));

        EXPECT_TRUE (std::isfinite (detector->levelDb.load()));
    }
}

//==============================================================================
TEST (DynamicDetector, PublishesOncePerControlStep)
{
    // The expected step is about 1/3000 s in whole samples: 88200 / 3000 = 29.4 becomes 29, and
    // 2000 Hz would fall below one sample, so it is held at 1.
    for (const auto& [rate, interval] :
         {std::pair{96000.0, 32}, std::pair{88200.0, 29}, std::pair{48000.0, 16}, std::pair{2000.0, 1}})
    {
        const auto detector = makeDetector ({.rangeDb = 24.0f, .thresholdDb = -60.0f}, rate);
        auto published = detector->levelDb.load();
        int lastPublish = -1;

        for (int n = 0; n < 10 * interval; ++n)
        {
            detector->processSample (1.0f, 1.0f, 2);
            const auto now = detector->levelDb.load();

            // A publication is visible here just by a changed value. The constant full-scale input
            // keeps the envelope rising, so successive steps give different levels.
            if (now != published)
            {
                if (lastPublish >= 0)
                {
                    EXPECT_EQ (n - lastPublish, interval) << "rate " << rate;
                }

                lastPublish = n;
                published = now;
            }
        }

        // Guards against a detector that stops publishing early. The bound fits a first
        // publication on the first sample as well as one at the end of the first interval.
        EXPECT_GE (lastPublish, 9 * interval - 1) << "rate " << rate;
    }
}

TEST (DynamicDetector, AudioThreadWorkDoesNotAllocate)
{
    const auto detector = std::make_unique<DynamicDetector>();

    // Counting starts after the detector itself has been allocated, so the heap use of make_unique
    // stays out of the result while prepare and the hand-over are included.
    velto::test::AllocationCounter counter;
    detector->prepare (detectorRate);
    apply (*detector, {.type = BandType::bell, .autoThreshold = true});

    for (int n = 0; n < 20000; ++n)
        detector->processSample (0.3f, -0.2f, 2);

    apply (*detector, {.type = BandType::highShelf, .freq = 5000.0f});
    detector->reset();

    EXPECT_EQ (counter.getCount(), 0u);
}

namespace
{
// The detector's own logarithm (shared by its scalar and vector paths) against the library's in
// double precision: within float rounding of the level over every envelope it can meet, and the
// floor at and below 1e-6 and for NaN.
TEST (DecibelLevel, StaysWithinFloatRoundingOfTheExactLevel)
{
    auto worst = 0.0;

    // Climbs by a factor of 1.0001 from just above the floor, about 230000 values over ten
    // decades. The nextafter makes sure that x grows at every step.
    for (auto x = 1.0000001e-6f; x < 1.0e4f; x = std::nextafter (x * 1.0001f, 1.0e9f))
    {
        const auto exact = 20.0 * std::log10 (static_cast<double> (x));
        // The distance from the exact level to the float above its rounded value, between half a
        // unit and one and a half. Near 0 dB it shrinks towards nothing, so the division below
        // uses at least 1e-7.
        const auto ulp = std::nextafter (static_cast<float> (std::abs (exact)), 1.0e9f) - std::abs (exact);
        worst =
            std::max (worst, std::abs (velto::decibelLevel (x, -120.0f) - exact) / std::max (ulp, 1.0e-7));
    }

    EXPECT_LE (worst, 4.0) << "units in the last place of the level";

    for (const auto floorOnly : {1.0e-6f, 1.0e-9f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ (velto::decibelLevel (floorOnly, -120.0f), -120.0f) << floorOnly;
}
} // namespace

//==============================================================================
namespace
{
struct KneeCase
{
    std::string name;
    float thresholdDb;
    float rangeDb;
    bool upward;
};

void PrintTo (const KneeCase& c, std::ostream* os)
{
    *os << c.name;
}

// The manual knee as it is defined: 6 dB wide, slope 0.75 beyond it, limited by the range; an
// upward change is the same curve below the threshold, faded out from -60 to -80 dB.
double kneeGainDb (const KneeCase& c, double levelDb)
{
    // Measured in the direction that increases the change, so one curve serves both modes. The
    // pieces meet at 3 dB over, where both give 2.25.
    const auto over = c.upward ? c.thresholdDb - levelDb : levelDb - c.thresholdDb;
    const auto curve = over <= -3.0 ? 0.0
                       : over < 3.0 ? 0.75 * (over + 3.0) * (over + 3.0) / 12.0
                                    : 0.75 * over;
    const auto limited = std::min (curve, static_cast<double> (c.rangeDb));

    if (!c.upward)
        return limited;

    // The fade comes after the range limit: at -66 dB with a range of 12 fully used it leaves 0.7
    // * 12, a boost of 8.4 dB.
    return -limited * std::clamp ((levelDb + 80.0) / 20.0, 0.0, 1.0);
}

class DynamicDetectorKnee : public testing::TestWithParam<KneeCase>
{
};

// Level by level, from well short of the knee to well beyond the level that reaches the range,
// with the knee's two edges and the range's edge hit exactly and a hair to either side: the
// settled change is the curve's wherever the level stands.
TEST_P (DynamicDetectorKnee, SettledChangeFollowsTheCurveOverTheWholeRange)
{
    const auto& c = GetParam();
    constexpr double rate = 24000.0;
    const auto direction = c.upward ? -1.0 : 1.0;
    // The distance at which the slope reaches the range, so 6 dB is reached 8 dB over. This holds
    // beyond the knee only, hence the minimum of 3 for smaller ranges.
    const auto rangeEdge = std::max (3.0, c.rangeDb / 0.75);

    std::vector<double> overs;

    for (auto over = -8.0; over <= rangeEdge + 6.0; over += 0.25)
        overs.push_back (over);

    for (const auto edge : {-3.0, 3.0, rangeEdge})
        for (const auto nudge : {-0.02, -0.002, 0.0, 0.002, 0.02})
            overs.push_back (edge + nudge);

    for (const auto over : overs)
    {
        const auto levelDb = c.thresholdDb + direction * over;
        // A new detector for each level keeps the result free of the change and envelope left by
        // the level before.
        const auto detector = makeDetector (
            {.rangeDb = c.rangeDb, .thresholdDb = c.thresholdDb, .autoThreshold = false, .upward = c.upward},
            rate);
        const auto d = static_cast<float> (std::pow (10.0, levelDb / 20.0));
        auto gainDb = 0.0f;

        // The detection filters are the band's matter: the envelope follows what they give,
        // here from the level itself, so the change only moves towards the curve's.
        detector->envelope = d;

        // processFiltered takes values that have already been through detection, so half a second
        // at 24000 Hz settles the change alone, with the envelope already in place.
        for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
            gainDb = detector->processFiltered (d, d, 1);

        const auto expected = kneeGainDb (c, levelDb);
        EXPECT_NEAR (gainDb, expected, 2.0e-3) << "level " << levelDb << " dB, " << over << " dB over";
        EXPECT_NEAR (detector->reductionDb.load(), expected, 2.0e-3) << "level " << levelDb << " dB";
    }
}

INSTANTIATE_TEST_SUITE_P (Settings, DynamicDetectorKnee,
                          testing::Values (KneeCase{"rangeInsideTheKnee", -24.0f, 1.0f, false},
                                           KneeCase{"rangeAtTheKneeTop", -24.0f, 2.25f, false},
                                           KneeCase{"rangeSix", -24.0f, 6.0f, false},
                                           KneeCase{"fullRangeAtTheLowestThreshold", -60.0f, 24.0f, false},
                                           KneeCase{"fullRangeAtTheHighestThreshold", 0.0f, 24.0f, false},
                                           KneeCase{"noRange", -30.0f, 0.0f, false},
                                           KneeCase{"upwardRangeSix", -30.0f, 6.0f, true},
                                           KneeCase{"upwardFullRange", -20.0f, 24.0f, true},
                                           KneeCase{"upwardIntoTheFade", -50.0f, 12.0f, true}),
                          [] (const auto& testInfo) { return testInfo.param.name; });
} // namespace
