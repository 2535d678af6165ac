/*
 * Derives the multirate engine's octave count and latency from the sample rate and quality alone.
 */
#include "engine/MultirateLatency.h"

#include <algorithm>

namespace velto
{
int32_t countOctaveSteps (double sampleRate, int32_t quality) noexcept
{
    constexpr double thresholds[]{3000.0, 750.0, 375.0};
    const auto threshold = thresholds[std::clamp (quality, 0, 2)];

    auto rate = sampleRate;
    int32_t steps = 0;

    while (rate > threshold && steps < 10)
    {
        rate *= 0.5;
        ++steps;
    }

    return steps;
}

int32_t multirateLatency (double sampleRate, int32_t quality) noexcept
{
    const int32_t base = quality != 0 ? 4254 : 670;
    // At 48 kHz, quality 0 halves four times to reach 3000 Hz, giving (670 << 4) - 94 = 10626
    // samples.
    return (base << countOctaveSteps (sampleRate, quality)) - 94;
}
} // namespace velto
