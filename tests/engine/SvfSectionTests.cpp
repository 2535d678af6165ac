/*
 * Checks one filter section and a cascade of them, partly by exact sample and coefficient
 * comparison and partly by measured steady-state gain. Sections come from a helper that sets the
 * public design fields and then derives the coefficients; each call to process then advances the
 * memory in s1 and s2. Exact comparisons therefore need both sides to have the same design and the
 * same input history.
 */
#include "engine/SvfCascade.h"
#include "engine/SvfSection.h"
#include "tests/engine/SteadyStateGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
SvfSection makeSection (FilterKind kind, double freq, double q, double gain, double sampleRate = 48000.0)
{
    SvfSection section;
    section.sampleRate = sampleRate;
    section.kind = kind;
    section.freq = freq;
    section.q = q;
    section.gain = gain;
    // Must follow the assignments: changing a field has no effect on the coefficients until this
    // call.
    section.updateCoefficients();
    return section;
}
} // namespace

TEST (SvfSection, UndesignedSectionIsSilent)
{
    SvfSection section;

    for (const auto x : {1.0f, -0.5f, 0.25f, 1000.0f})
        EXPECT_EQ (section.process (x), 0.0f);
}

TEST (SvfSection, UnityBellPassesTheInputUnchanged)
{
    auto section = makeSection (FilterKind::bell, 1000.0, 2.0, 1.0);

    for (int n = 0; n < 1000; ++n)
    {
        // The phase grows with n squared, so the step between samples widens from 0.01 radians and
        // sweeps the band instead of testing one tone.
        const auto x = static_cast<float> (std::sin (0.01 * n * n));
        ASSERT_EQ (section.process (x), x);
    }
}

TEST (SvfSection, ZeroGainBellIsANotchAtItsFrequency)
{
    auto section = makeSection (FilterKind::bell, 1000.0, 1.0, 0.0);
    // Equals 1 / (Q * sqrt (gain)) for Q 1 and gain 1e-6, the floor used in
    // NaNGainDesignsAsTheFloor, so k stays finite at zero gain.
    EXPECT_DOUBLE_EQ (section.k, 1000.0);
    EXPECT_LT (
        velto::test::steadyStateGainDb ([&] (float x) { return section.process (x); }, 1000.0, 48000.0),
        -80.0);
}

TEST (SvfSection, BandPassPeaksAtQ)
{
    auto section = makeSection (FilterKind::bandPass, 2000.0, 4.0, 1.0);
    EXPECT_NEAR (
        velto::test::steadyStateGainDb ([&] (float x) { return section.process (x); }, 2000.0, 48000.0),
        20.0 * std::log10 (4.0), 0.01);
}

TEST (SvfSection, CoefficientUpdateKeepsTheMemory)
{
    auto section = makeSection (FilterKind::lowPass, 500.0, 0.7, 1.0);

    for (int n = 0; n < 500; ++n)
        section.process (1.0f);

    const auto s1 = section.s1;
    const auto s2 = section.s2;
    section.freq = 800.0;
    section.updateCoefficients();

    EXPECT_EQ (section.s1, s1);
    EXPECT_EQ (section.s2, s2);
    // With zero input, a non-zero output can come only from the kept memory.
    EXPECT_NE (section.process (0.0f), 0.0f);
}

TEST (SvfSection, UnknownKindOutputsSilenceWhileItsStateAdvances)
{
    auto section = makeSection (static_cast<FilterKind> (9), 1000.0, 1.0, 1.0);

    for (int n = 0; n < 10; ++n)
        EXPECT_EQ (section.process (1.0f), 0.0f);

    EXPECT_NE (section.s2, 0.0);
}

TEST (SvfSection, QAtOrBelowZeroOrNaNDesignsAsTheFloor)
{
    const auto floor = makeSection (FilterKind::bell, 1000.0, 0.01, 4.0);

    // NaN fails every ordered comparison, so a plain "below the floor" check would let it through.
    for (const auto q : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()})
    {
        auto section = makeSection (FilterKind::bell, 1000.0, q, 4.0);
        EXPECT_EQ (section.k, floor.k) << "Q " << q;
        EXPECT_EQ (section.a1, floor.a1) << "Q " << q;
        EXPECT_TRUE (std::isfinite (section.process (1.0f)));
    }
}

TEST (SvfSection, NaNGainDesignsAsTheFloor)
{
    const auto floor = makeSection (FilterKind::highShelf, 1000.0, 0.7, 1.0e-6);
    const auto section =
        makeSection (FilterKind::highShelf, 1000.0, 0.7, std::numeric_limits<double>::quiet_NaN());
    // NaN never equals itself, so these equalities also fail if it reaches a coefficient.
    EXPECT_EQ (section.g, floor.g);
    EXPECT_EQ (section.a1, floor.a1);
}

TEST (SvfCascade, RunsOnlyTheSectionsInUse)
{
    SvfCascade cascade;

    for (int i = 0; i < SvfCascade::maxSections; ++i)
        cascade[i] = makeSection (FilterKind::bell, 1000.0, 1.0, 2.0);

    auto single = makeSection (FilterKind::bell, 1000.0, 1.0, 2.0);

    EXPECT_EQ (cascade.process (0.5f, 0), 0.5f);

    const auto fromOne = cascade.process (0.5f, 1);
    // Matching a fresh section also shows that the call with zero sections left the first one's
    // memory untouched.
    EXPECT_EQ (fromOne, single.process (0.5f));
    EXPECT_EQ (cascade[1].s1, 0.0) << "an unused section keeps its state";

    // Asking for more sections than exist runs the three there are.
    cascade.clearState();
    // Only the memory of the first cascade was cleared, so matching this new one requires
    // clearState to keep the coefficients.
    SvfCascade reference;

    for (int i = 0; i < SvfCascade::maxSections; ++i)
        reference[i] = makeSection (FilterKind::bell, 1000.0, 1.0, 2.0);

    EXPECT_EQ (cascade.process (0.5f, 7), reference.process (0.5f, 3));
}
