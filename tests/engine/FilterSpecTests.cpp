#include "engine/FilterSpec.h"

#include <gtest/gtest.h>

TEST (FilterSpec, BandTypesMapToTheirResponses)
{
    EXPECT_EQ (filterKindForBandType (BandType::bell), FilterKind::bell);
    EXPECT_EQ (filterKindForBandType (BandType::lowShelf), FilterKind::lowShelf);
    EXPECT_EQ (filterKindForBandType (BandType::highShelf), FilterKind::highShelf);
    EXPECT_EQ (filterKindForBandType (BandType::lowCut), FilterKind::highPass);
    EXPECT_EQ (filterKindForBandType (BandType::highCut), FilterKind::lowPass);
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

    const auto negative = makeFilterSpec (BandType::lowCut, 100.0f, 0.0f, 1.0f, -2);
    EXPECT_EQ (negative.numExtra, 0);
    EXPECT_EQ (negative.q, static_cast<double> (0.70710677f));
}
