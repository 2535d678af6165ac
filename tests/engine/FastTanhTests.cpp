/*
 * Checks velto::fastTanh against std::tanh over a dense sample of floats, then its special values,
 * then its block form against the scalar one on each instruction set. sampleRange supplies the
 * inputs for both sweeps, and its stride sets how many there are. Comparisons mostly go through
 * bit patterns, so that the sign of a zero counts.
 */
#include "engine/FastTanh.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Floats mapped to integers in their order, so a difference counts the floats between.
int64_t orderOf (float x)
{
    // Negative floats have bit patterns that grow with their magnitude, so these are negated. Both
    // zeros map to 0, and the smallest floats either side of them to -1 and 1, a distance of 2.
    const auto bits = std::bit_cast<int32_t> (x);
    return bits < 0 ? -static_cast<int64_t> (bits & 0x7fffffff) : bits;
}

uint32_t bitsOf (float x)
{
    return std::bit_cast<uint32_t> (x);
}

// A dense sample of [-20, 20]: every stride-th float, and every float near the seams of the
// form (where the polynomial hands over, and where the result reaches 1) and near 0.
std::vector<float> sampleRange (uint32_t stride)
{
    std::vector<float> values;
    // Bit patterns of positive floats rise with their value, so equal steps in bits give each
    // power of two about the same number of samples.
    const auto top = bitsOf (20.0f);

    for (uint32_t b = 0; b <= top; b += stride)
        values.push_back (std::bit_cast<float> (b));

    for (const auto seam : {0.625f, 9.0f, 9.5f})
        for (int32_t k = -4096; k <= 4096; ++k)
            values.push_back (
                std::bit_cast<float> (static_cast<uint32_t> (static_cast<int32_t> (bitsOf (seam)) + k)));

    for (uint32_t b = 0; b <= 4096; ++b)
        values.push_back (std::bit_cast<float> (b));

    // The count is fixed first, because the loop below appends to the same vector.
    const auto positives = values.size();

    for (size_t i = 0; i < positives; ++i)
        values.push_back (-values[i]);

    return values;
}

TEST (FastTanh, StaysWithinTwoUlpOfTheLibraryAndIsOdd)
{
    int64_t worst = 0;
    float worstAt = 0.0f;

    for (const auto x : sampleRange (53))
    {
        const auto ours = velto::fastTanh (x);
        const auto distance = std::abs (orderOf (ours) - orderOf (std::tanh (x)));

        if (distance > worst)
        {
            worst = distance;
            worstAt = x;
        }

        // Compared as bits, since -0 and 0 are equal as floats.
        ASSERT_EQ (bitsOf (velto::fastTanh (-x)), bitsOf (-ours)) << "at " << x;
    }

    EXPECT_LE (worst, 2) << "at " << worstAt;
}

TEST (FastTanh, KeepsZerosInfinitiesAndNaN)
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    const struct
    {
        float x, expected;
    } cases[] = {{0.0f, 0.0f},       {-0.0f, -0.0f},  {infinity, 1.0f},
                 {-infinity, -1.0f}, {1.0e30f, 1.0f}, {-20.0f, -1.0f}};

    for (const auto& c : cases)
        EXPECT_EQ (bitsOf (velto::fastTanh (c.x)), bitsOf (c.expected)) << "at " << c.x;

    // NaN equals nothing, itself included, so it can't stand in the table above.
    EXPECT_TRUE (std::isnan (velto::fastTanh (std::numeric_limits<float>::quiet_NaN())));
}

// Every instruction set gives the scalar form's bits, whatever the length (tails included)
// and in place.
class FastTanhTargets : public testing::TestWithParam<int64_t>
{
protected:
    // The override holds for the whole process, so TearDown must lift it with 0 or later tests
    // would stay on this target.
    void SetUp() override { hwy::SetSupportedTargetsForTest (GetParam()); }
    void TearDown() override { hwy::SetSupportedTargetsForTest (0); }
};

TEST_P (FastTanhTargets, BlockGivesTheScalarBits)
{
    const auto values = sampleRange (997);
    std::vector<float> out (values.size());
    size_t length = 1;

    // Lengths run from 1 to 67 and start again at 1. The comma order matters: start moves by the
    // length just used before length changes.
    for (size_t start = 0; start < values.size(); start += length, length = length % 67 + 1)
    {
        const auto n = std::min (length, values.size() - start);
        velto::fastTanh (values.data() + start, out.data() + start, n);
    }

    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ (bitsOf (out[i]), bitsOf (velto::fastTanh (values[i]))) << "at " << values[i];

    auto inPlace = values;
    velto::fastTanh (inPlace.data(), inPlace.data(), inPlace.size());
    // The sample holds no NaN, so whole vectors can be compared with ==.
    EXPECT_EQ (inPlace, out);
}

// Takes only the targets that are both compiled in and supported by this processor.
INSTANTIATE_TEST_SUITE_P (InstructionSets, FastTanhTargets,
                          testing::ValuesIn (hwy::SupportedAndGeneratedTargets()),
                          [] (const testing::TestParamInfo<int64_t>& target)
                          { return std::string (hwy::TargetName (target.param)); });
} // namespace
