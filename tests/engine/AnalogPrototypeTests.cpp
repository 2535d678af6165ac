/*
 * Checks an analog filter section that can be evaluated two ways: a prototype set up by set() and
 * then asked for |H|^2, and analogMagnitudeDb, which takes the settings with every call and
 * answers in dB. A grid ties the two together and known points pin them down. The remaining tests
 * feed limit values, where the floor is 1e-20 as power and -200 as dB, the same level since 10
 * log10(1e-20) = -200.
 */
#include "engine/AnalogPrototype.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();

AnalogPrototype makePrototype (FilterKind kind, double freq, double q, double gainDb)
{
    AnalogPrototype prototype;
    prototype.set (kind, freq, q, gainDb);
    return prototype;
}
} // namespace

TEST (AnalogPrototype, AgreesWithTheComplexResponseOverAGrid)
{
    // Two independent evaluations of the same s-plane section: |H|^2 from the polynomial
    // form, and |H| from the complex sum of the basic responses.
    const FilterKind kinds[] = {FilterKind::lowPass, FilterKind::bandPass, FilterKind::highPass,
                                FilterKind::bell,    FilterKind::lowShelf, FilterKind::highShelf};

    for (const auto kind : kinds)
        for (const auto gainDb : {-30.0, -12.0, -0.5, 0.0, 3.0, 24.0})
            for (const auto q : {0.1, 0.7071, 1.0, 4.5, 40.0})
                for (const auto freq : {20.0, 440.0, 9000.0})
                {
                    const auto prototype = makePrototype (kind, freq, q, gainDb);

                    // magnitudeSquared takes the frequency squared, hence at * at, and returns a
                    // power ratio, hence 10 log10 and not 20.
                    for (const auto at : {5.0, 20.0, 100.0, 440.0, 1000.0, 9000.0, 15000.0, 20000.0})
                        ASSERT_NEAR (10.0 * std::log10 (prototype.magnitudeSquared (at * at)),
                                     analogMagnitudeDb (kind, freq, q, gainDb, at), 1e-4)
                            << "kind " << static_cast<int> (kind) << ", " << gainDb << " dB, Q " << q << ", "
                            << freq << " Hz at " << at << " Hz";
                }
}

TEST (AnalogPrototype, ResponsesMeetTheirDefiningPoints)
{
    // At its corner a second-order low-pass has |H| = Q, so Q = 1/sqrt(2) gives -3.01 dB.
    EXPECT_NEAR (analogMagnitudeDb (FilterKind::lowPass, 1000.0, 0.70710678, 0.0, 1000.0),
                 -10.0 * std::log10 (2.0), 1e-6);
    // The band-pass peaks at Q, not at unity: Q 3 reads 9.54 dB at the centre.
    EXPECT_NEAR (analogMagnitudeDb (FilterKind::bandPass, 1000.0, 3.0, 0.0, 1000.0), 20.0 * std::log10 (3.0),
                 1e-9);
    EXPECT_NEAR (analogMagnitudeDb (FilterKind::bell, 1000.0, 3.0, -7.0, 1000.0), -7.0, 1e-5);
    // A shelf reaches half its dB gain at the corner: 5 of 10 dB.
    EXPECT_NEAR (analogMagnitudeDb (FilterKind::lowShelf, 1000.0, 0.7, 10.0, 1000.0), 5.0, 1e-5);
    EXPECT_NEAR (analogMagnitudeDb (FilterKind::highShelf, 1000.0, 0.7, 10.0, 1000.0), 5.0, 1e-5);
    // 1.0e6 is 1000 Hz squared, where 5 dB is a power of 10^0.5. The 1.0e12 below is 1 MHz, far up
    // the shelf, where the full 10 dB is a power of 10.
    EXPECT_NEAR (makePrototype (FilterKind::highShelf, 1000.0, 0.7, 10.0).magnitudeSquared (1.0e6),
                 std::sqrt (10.0), 1e-9);
    EXPECT_NEAR (makePrototype (FilterKind::highShelf, 1000.0, 0.7, 10.0).magnitudeSquared (1.0e12), 10.0,
                 1e-4);
}

TEST (AnalogPrototype, GainAtOrBelowMinusSixtyIsAFullCut)
{
    EXPECT_EQ (analogMagnitudeDb (FilterKind::bell, 1000.0, 1.0, -60.0, 1000.0), -200.0);
    EXPECT_EQ (analogMagnitudeDb (FilterKind::bell, 1000.0, 1.0, -61.0, 1000.0), -200.0);
    // A NaN gain must land on the full cut too, not spread into the result.
    EXPECT_EQ (analogMagnitudeDb (FilterKind::bell, 1000.0, 1.0, notANumber, 1000.0), -200.0);
    EXPECT_NEAR (analogMagnitudeDb (FilterKind::bell, 1000.0, 1.0, -59.9, 1000.0), -59.9, 1e-4);
}

TEST (AnalogPrototype, DegenerateEvaluationsHitTheFloor)
{
    EXPECT_EQ (analogMagnitudeDb (FilterKind::highPass, 1000.0, 0.7, 0.0, 0.0), -200.0);
    EXPECT_EQ (analogMagnitudeDb (FilterKind::lowPass, 0.0, 0.7, 0.0, 0.0), -200.0);
    EXPECT_EQ (analogMagnitudeDb (static_cast<FilterKind> (6), 1000.0, 0.7, 6.0, 500.0), -200.0);

    EXPECT_EQ (makePrototype (FilterKind::lowPass, 0.0, 0.7, 0.0).magnitudeSquared (0.0), 1.0e-20);
    EXPECT_GE (makePrototype (FilterKind::highPass, 1000.0, 0.7, 0.0).magnitudeSquared (0.0), 1.0e-20);
    // The two evaluations differ here: kind 6 gives the floor in dB above, while kind -1 leaves
    // the prototype at unity despite its 6 dB.
    EXPECT_EQ (makePrototype (static_cast<FilterKind> (-1), 1000.0, 0.7, 6.0).magnitudeSquared (4.0e6), 1.0);
}

TEST (AnalogPrototype, GainlessBellAndShelvesAreExactlyFlat)
{
    for (const auto kind : {FilterKind::bell, FilterKind::lowShelf, FilterKind::highShelf})
    {
        // The gain is tiny but not zero, so flatness has to come from a tolerance, not from a
        // comparison with 0.
        const auto prototype = makePrototype (kind, 1000.0, 2.0, 5.0e-10);
        EXPECT_TRUE (prototype.flat);

        for (const auto at : {0.0, 10.0, 1000.0, 1.0e5})
            EXPECT_EQ (prototype.magnitudeSquared (at * at), 1.0);
    }

    EXPECT_FALSE (makePrototype (FilterKind::lowPass, 1000.0, 0.7, 0.0).flat);
    EXPECT_FALSE (makePrototype (FilterKind::highPass, 1000.0, 0.7, 0.0).flat);
}

TEST (AnalogPrototype, QAtOrBelowZeroOrNaNDesignsAsTheFloor)
{
    for (const auto kind : {FilterKind::bell, FilterKind::lowShelf, FilterKind::bandPass})
    {
        const auto floor = makePrototype (kind, 1000.0, 0.01, 6.0);

        for (const auto q : {0.0, -1.0, notANumber})
        {
            const auto prototype = makePrototype (kind, 1000.0, q, 6.0);
            EXPECT_EQ (prototype.bandwidthTerm, floor.bandwidthTerm);
            // 4.0e6 is 2000 Hz squared, an octave off the centre, because a bell's gain at its
            // centre would not reveal a wrong Q.
            EXPECT_EQ (prototype.magnitudeSquared (4.0e6), floor.magnitudeSquared (4.0e6));
            EXPECT_EQ (analogMagnitudeDb (kind, 1000.0, q, 6.0, 2000.0),
                       analogMagnitudeDb (kind, 1000.0, 0.01, 6.0, 2000.0));
        }
    }
}

TEST (AnalogPrototype, NaNGainNeverYieldsNaN)
{
    const auto prototype = makePrototype (FilterKind::bell, 1000.0, 1.0, notANumber);
    EXPECT_FALSE (std::isnan (prototype.magnitudeSquared (1.0e6)));
    // This also fails on NaN, which compares false with everything.
    EXPECT_GE (prototype.magnitudeSquared (1.0e6), 1.0e-20);
}
