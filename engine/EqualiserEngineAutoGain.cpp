/*
 * Estimates how much louder the bands make the signal and returns the opposite gain. At each probe
 * frequency the bands' gains are chained into one 2x2 stereo matrix, whose power is averaged over
 * the probes by weight and turned into dB with its sign reversed.
 */
#include "engine/EqualiserEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
struct Probe
{
    float freq;
    float weight;
};

// Spread over the audio band, weighted towards the middle; the weights sum to 17.
constexpr std::array<Probe, 16> probes{{{35.0f, 0.5f},
                                        {65.0f, 0.8f},
                                        {125.0f, 1.0f},
                                        {250.0f, 1.2f},
                                        {500.0f, 1.4f},
                                        {750.0f, 1.5f},
                                        {1000.0f, 1.5f},
                                        {1500.0f, 1.4f},
                                        {2000.0f, 1.3f},
                                        {3000.0f, 1.2f},
                                        {4000.0f, 1.1f},
                                        {6000.0f, 1.0f},
                                        {8000.0f, 0.8f},
                                        {10000.0f, 0.6f},
                                        {13000.0f, 0.4f},
                                        {16000.0f, 0.3f}}};

// Limits each probe's loss to 12 dB.
constexpr double powerFloor = 0.063095734;

struct Matrix
{
    double m00 = 1.0, m01 = 0.0, m10 = 0.0, m11 = 1.0;

    // This matrix applied after the other.
    Matrix operator* (const Matrix& o) const noexcept
    {
        return {m00 * o.m00 + m01 * o.m10, m00 * o.m01 + m01 * o.m11, m10 * o.m00 + m11 * o.m10,
                m10 * o.m01 + m11 * o.m11};
    }
};

// d scales only the part of the signal that the placement names; the rest passes at 1. For mid and
// d = 2, common is 1.5 and cross 0.5: equal channels (1, 1) become (2, 2), while opposite ones (1,
// -1) stay as they are.
Matrix placementMatrix (BandPlacement placement, double d) noexcept
{
    const auto common = (d + 1.0) * 0.5;
    const auto cross = (d - 1.0) * 0.5;

    switch (placement)
    {
    case BandPlacement::left:
        return {d, 0.0, 0.0, 1.0};
    case BandPlacement::right:
        return {1.0, 0.0, 0.0, d};
    case BandPlacement::mid:
        return {common, cross, cross, common};
    case BandPlacement::side:
        return {common, -cross, -cross, common};
    case BandPlacement::stereo:
        break;
    }

    return {d, 0.0, 0.0, d};
}
} // namespace

float EqualiserEngine::computeAutoGainDb() const noexcept
{
    auto sum = 0.0;
    auto total = 0.0;

    for (const auto& probe : probes)
    {
        Matrix m;

        for (const auto& band : bands)
        {
            if (!band.present.load (std::memory_order_relaxed) ||
                !band.enabled.load (std::memory_order_relaxed))
                continue;

            const auto d = std::pow (10.0, band.currentMagnitudeDb (probe.freq) / 20.0);
            // Multiplying from the left applies the bands in index order, which matters because a
            // left or right matrix does not commute with a mid or side one.
            m = placementMatrix (band.placement, d) * m;
        }

        // The mean output power for uncorrelated channels of equal level: one stereo band at d = 2
        // gives 4, one left band 2.5.
        const auto power = 0.5 * (m.m00 * m.m00 + m.m01 * m.m01 + m.m10 * m.m10 + m.m11 * m.m11);
        sum += std::max (power, powerFloor) * probe.weight;
        total += probe.weight;
    }

    // A mean power of 4 gives -6.02 dB. The mean cannot fall below powerFloor, so the gain upwards
    // ends at about 12 dB.
    const auto db = static_cast<float> (-10.0 * std::log10 (std::max (sum / total, 1.0e-12)));
    return std::clamp (db, -18.0f, 18.0f);
}
