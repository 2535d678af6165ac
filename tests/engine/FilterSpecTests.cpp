/*
 * Checks how makeFilterSpec turns a band's type, frequency, gain, Q and slope into one main
 * section and up to three extra ones. The cut slopes are judged by their combined curve, taken
 * from analogMagnitudeDb, and the other rules by exact values.
 */
#include "engine/AnalogPrototype.h"
#include "engine/FilterSpec.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (FilterSpec, BandTypesMapToTheirResponses)
{
    EXPECT_EQ (filterKindForBandType (BandType::bell), FilterKind::bell);
    EXPECT_EQ (filterKindForBandType (BandType::lowShelf), FilterKind::lowShelf);
    EXPECT_EQ (filterKindForBandType (BandType::highShelf), FilterKind::highShelf);
    // The names cross over: cutting the lows is a high-pass, cutting the highs a low-pass.
    EXPECT_EQ (filterKindForBandType (BandType::lowCut), FilterKind::highPass);
    EXPECT_EQ (filterKindForBandType (BandType::highCut), FilterKind::lowPass);
    // A value outside the enum falls back to a bell.
    EXPECT_EQ (filterKindForBandType (static_cast<BandType> (17)), FilterKind::bell);
}

TEST (FilterSpec, SlopesOutsideTheTableStayWithinTheThreeExtraSections)
{
    const auto steepest = makeFilterSpec (BandType::highCut, 5000.0f, 0.0f, 1.0f, 3);

    for (const auto slope : {4, 9, 1000})
    {
        const auto spec = makeFilterSpec (BandType::highCut, 5000.0f, 0.0f, 1.0f, slope);
        EXPECT_EQ (spec.numExtra, 3) << "slope " << slope;
        EXPECT_EQ (spec.q, steepest.q);
        EXPECT_EQ (spec.extraQs, steepest.extraQs);
        EXPECT_EQ (spec.extraKinds, steepest.extraKinds);
    }

    // A negative slope acts as slope 0: the main section alone, at the Butterworth Q of 1/√2
    // rounded to float.
    const auto negative = makeFilterSpec (BandType::lowCut, 100.0f, 0.0f, 1.0f, -2);
    EXPECT_EQ (negative.numExtra, 0);
    EXPECT_EQ (negative.q, static_cast<double> (0.70710677f));
}

TEST (FilterSpec, CutSlopesAreButterworthAtUserQOne)
{
    // A Butterworth cut of order n has |H|^2 = 1 / (1 + (f / fc)^(2n)) (low-pass), so every
    // slope's section Qs together must give exactly that curve, whatever the single Qs are.
    constexpr double cutoff = 1000.0;

    for (const auto type : {BandType::lowCut, BandType::highCut})
        for (int slope = 0; slope <= 3; ++slope)
        {
            const auto spec = makeFilterSpec (type, static_cast<float> (cutoff), 0.0f, 1.0f, slope);
            // Each section adds two orders, so slope 3 makes four sections of order 8 in all.
            const auto order = 2.0 * (slope + 1);

            for (const auto f : {31.25, 200.0, 707.0, 1000.0, 1414.0, 5000.0, 32000.0})
            {
                // Sections in series multiply their magnitudes, so their decibels add.
                auto db = analogMagnitudeDb (spec.kind, spec.freq, spec.q, spec.gainDb, f);

                for (int i = 0; i < spec.numExtra; ++i)
                    db += analogMagnitudeDb (spec.extraKinds[static_cast<size_t> (i)], spec.freq,
                                             spec.extraQs[static_cast<size_t> (i)], 0.0, f);

                // A low cut mirrors a high cut about the cutoff. At the cutoff itself the ratio is
                // 1 and each slope gives -3.01 dB.
                const auto ratio = type == BandType::highCut ? f / cutoff : cutoff / f;
                const auto expected = -10.0 * std::log10 (1.0 + std::pow (ratio, 2.0 * order));
                // The relative term matters deep in the stop band: the high cut of slope 3 is at
                // about -241 dB at 32 kHz, where the tolerance grows to 3.4e-4.
                EXPECT_NEAR (db, expected, 1e-4 + 1e-6 * std::abs (expected))
                    << (type == BandType::lowCut ? "low" : "high") << " cut, slope " << slope << ", " << f
                    << " Hz";
            }
        }
}

TEST (FilterSpec, UserQScalesOnlyTheMainSection)
{
    const auto unit = makeFilterSpec (BandType::lowCut, 100.0f, 0.0f, 1.0f, 2);
    const auto sharp = makeFilterSpec (BandType::lowCut, 100.0f, 0.0f, 2.0f, 2);
    // The product is formed in float and then widened; a product in double could differ in the
    // last bits and fail the exact comparison.
    EXPECT_EQ (sharp.q, static_cast<double> (2.0f * static_cast<float> (unit.q)));
    EXPECT_EQ (sharp.extraQs, unit.extraQs);

    EXPECT_EQ (makeFilterSpec (BandType::highCut, 100.0f, 0.0f, 2.0f, 0).q, static_cast<double> (1.4142135f));
    EXPECT_EQ (makeFilterSpec (BandType::lowShelf, 100.0f, 3.0f, 1.0f, 0).q,
               static_cast<double> (0.70710677f));
    // A bell takes the user's Q unscaled and ignores the slope, here 3.
    EXPECT_EQ (makeFilterSpec (BandType::bell, 100.0f, 3.0f, 1.3f, 3).q, static_cast<double> (1.3f));
    EXPECT_EQ (makeFilterSpec (BandType::bell, 100.0f, 3.0f, 1.3f, 3).numExtra, 0);
}
