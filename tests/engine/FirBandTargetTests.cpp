/*
 * Checks velto::applyPlacementGain, which folds a band's gain into a 2x2 matrix from input
 * channels to output channels. Matrix starts as the identity and chains calls through then, so a
 * test can write an order of bands as one expression and apply it to a pair.
 */
#include "engine/FirBandTarget.h"

#include "engine/BandChoices.h"

#include <gtest/gtest.h>

namespace
{
constexpr auto left = static_cast<int32_t> (BandPlacement::left);
constexpr auto mid = static_cast<int32_t> (BandPlacement::mid);
constexpr auto side = static_cast<int32_t> (BandPlacement::side);
constexpr auto right = static_cast<int32_t> (BandPlacement::right);
constexpr auto stereo = static_cast<int32_t> (BandPlacement::stereo);

struct Matrix
{
    // Row by row: the first two entries make the left output, the last two the right.
    float gains[4]{1.0f, 0.0f, 0.0f, 1.0f};

    Matrix& then (int32_t placement, float g)
    {
        velto::applyPlacementGain (gains, placement, g);
        return *this;
    }

    // The matrix applied to an input pair.
    std::pair<float, float> operator() (float l, float r) const
    {
        return {gains[0] * l + gains[1] * r, gains[2] * l + gains[3] * r};
    }
};
} // namespace

TEST (FirBandTarget, PlacementMatricesOfASixDecibelBell)
{
    // 6 dB as a factor, 10^(6/20). Mid and side have (g + 1) / 2 = 1.4976 on the diagonal and ±(g
    // - 1) / 2 = ±0.4976 off it; the unknown placement 17 counts as stereo.
    const auto g = 1.9952623f;

    struct Case
    {
        int32_t placement;
        float expected[4];
    };

    for (const auto& c :
         {Case{stereo, {g, 0, 0, g}}, Case{left, {g, 0, 0, 1}}, Case{right, {1, 0, 0, g}},
          Case{mid, {1.4976312f, 0.4976312f, 0.4976312f, 1.4976312f}},
          Case{side, {1.4976312f, -0.4976312f, -0.4976312f, 1.4976312f}}, Case{17, {g, 0, 0, g}}})
    {
        const auto m = Matrix().then (c.placement, g);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (m.gains[i], c.expected[i], 1.0e-6f) << "placement " << c.placement << " entry " << i;
    }
}

TEST (FirBandTarget, BandsMultiplyInTheirOrder)
{
    const auto leftThenMid = Matrix().then (left, 2.0f).then (mid, 0.5f);
    const auto midThenLeft = Matrix().then (mid, 0.5f).then (left, 2.0f);

    // Left acts first: a left-only input is doubled, then its mid is halved.
    const auto [l1, r1] = leftThenMid (1.0f, 0.0f);
    EXPECT_NEAR (l1, 1.5f, 1.0e-6f);
    EXPECT_NEAR (r1, -0.5f, 1.0e-6f);

    // Mid first: mid and side are 0.5 each, mid falls to 0.25, giving 0.75 and -0.25; then left
    // doubles to 1.5.
    const auto [l2, r2] = midThenLeft (1.0f, 0.0f);
    EXPECT_NEAR (l2, 1.5f, 1.0e-6f);
    EXPECT_NEAR (r2, -0.25f, 1.0e-6f);

    // The entries are -0.25 and -0.5, so a matrix stored transposed would not pass unnoticed.
    EXPECT_NE (leftThenMid.gains[1], leftThenMid.gains[2]);
}

TEST (FirBandTarget, SideLeavesEqualChannelsAlone)
{
    // Equal channels have no side signal, so its gain has nothing to act on.
    const auto m = Matrix().then (side, 4.0f);
    const auto [l, r] = m (0.3f, 0.3f);
    EXPECT_FLOAT_EQ (l, 0.3f);
    EXPECT_FLOAT_EQ (r, 0.3f);
}
