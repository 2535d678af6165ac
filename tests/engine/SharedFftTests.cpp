#include "engine/SharedFft.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace
{
class SharedFftRoundTrip : public ::testing::TestWithParam<int>
{
};

// Forward then inverse gives the input back to float precision, and neither call allocates
// (the fallback transform takes scratch memory from the heap at large sizes).
TEST_P (SharedFftRoundTrip, IsExactAndAllocatesNothing)
{
    const auto order = GetParam();
    const auto size = 1 << order;
    const auto fft = velto::makeFft (order);
    ASSERT_EQ (fft->getSize(), size);

    juce::Random random (order);
    std::vector<float> input ((size_t)size);

    for (auto& x : input)
        x = random.nextFloat() * 2.0f - 1.0f;

    std::vector<float> data (2 * (size_t)size, 0.0f);
    std::copy (input.begin(), input.end(), data.begin());

    {
        const velto::test::AllocationCounter allocations;
        fft->performRealOnlyForwardTransform (data.data());
        fft->performRealOnlyInverseTransform (data.data());
        EXPECT_EQ (allocations.getCount(), 0u);
    }

    // Rounding grows with the number of butterfly stages.
    const auto tolerance = 2.0e-7f * (float)order;
    auto worst = 0.0f;

    for (size_t i = 0; i < input.size(); ++i)
        worst = std::max (worst, std::abs (data[i] - input[i]));

    EXPECT_LE (worst, tolerance);
}

INSTANTIATE_TEST_SUITE_P (Orders, SharedFftRoundTrip, ::testing::Values (7, 11, 14, 15),
                          [] (const auto& testInfo) { return "order" + std::to_string (testInfo.param); });
} // namespace
