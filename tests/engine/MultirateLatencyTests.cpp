/*
 * Pins the octave step count and the total latency of the three quality settings, at common sample
 * rates and at the edges of the accepted arguments.
 */
#include "engine/MultirateLatency.h"

#include <gtest/gtest.h>

namespace
{
struct RateCase
{
    double sampleRate;
    int32_t steps[3];
    int32_t latency[3];
};

// The steps are the halvings that bring the rate down to the quality's threshold: 48000 Hz takes 4
// to reach 3000, 6 to reach 750 and 7 to reach 375.
constexpr RateCase rateCases[]{
    {44100.0, {4, 6, 7}, {10626, 272162, 544418}},    {48000.0, {4, 6, 7}, {10626, 272162, 544418}},
    {88200.0, {5, 7, 8}, {21346, 544418, 1088930}},   {96000.0, {5, 7, 8}, {21346, 544418, 1088930}},
    {176400.0, {6, 8, 9}, {42786, 1088930, 2177954}}, {192000.0, {6, 8, 9}, {42786, 1088930, 2177954}},
};
} // namespace

TEST (MultirateLatency, OctaveStepsAndLatencyAtTheCommonRates)
{
    for (const auto& c : rateCases)
    {
        for (int32_t quality = 0; quality < 3; ++quality)
        {
            EXPECT_EQ (velto::countOctaveSteps (c.sampleRate, quality), c.steps[quality])
                << c.sampleRate << " Hz, quality " << quality;
            EXPECT_EQ (velto::multirateLatency (c.sampleRate, quality), c.latency[quality])
                << c.sampleRate << " Hz, quality " << quality;
        }
    }
}

TEST (MultirateLatency, StepsStopAtTheThresholdAndAtTen)
{
    EXPECT_EQ (velto::countOctaveSteps (3000.0, 0), 0);
    EXPECT_EQ (velto::countOctaveSteps (750.0, 1), 0);
    EXPECT_EQ (velto::countOctaveSteps (375.0, 2), 0);
    EXPECT_EQ (velto::countOctaveSteps (0.0, 2), 0);
    // Getting below 750 Hz from here would take 21 halvings, so the cap decides.
    EXPECT_EQ (velto::countOctaveSteps (1.0e9, 1), 10);
    // With 4254 the latency is 4254 * 2^steps - 94: 6 steps give 272162, and no step leaves 4160.
    EXPECT_EQ (velto::multirateLatency (375.0, 2), 4254 - 94);
}

TEST (MultirateLatency, QualitiesOutsideTheRangeAreClamped)
{
    EXPECT_EQ (velto::countOctaveSteps (48000.0, -3), velto::countOctaveSteps (48000.0, 0));
    EXPECT_EQ (velto::countOctaveSteps (48000.0, 9), velto::countOctaveSteps (48000.0, 2));
}
