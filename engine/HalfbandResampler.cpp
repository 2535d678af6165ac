/*
 * Designs the shared windowed-sinc half-band taps once, then filters complex samples with them
 * through a doubled ring buffer. process() and push() advance the same write position, so a
 * decimator can mix them and still keep one continuous history. reset() clears that history but
 * leaves the taps.
 */
#include "engine/HalfbandResampler.h"

#include <cmath>

namespace velto
{
namespace
{
// Sums the power series of the modified Bessel function I0, getting each term from the last by the
// factor (x/2)^2 / k^2; x = 0 stops after one pass with 1.
double besselI0 (double x) noexcept
{
    const auto y = (x * 0.5) * (x * 0.5);
    double sum = 1.0;
    double term = 1.0;

    for (int k = 1; k < 50; ++k)
    {
        term *= y / (static_cast<double> (k) * static_cast<double> (k));
        sum += term;

        if (term < 1.0e-15 * sum)
            break;
    }

    return sum;
}

std::array<float, 95> designHalfband() noexcept
{
    constexpr double pi = 3.14159265358979323846;
    std::array<float, 95> g{};
    float sum = 0.0f;

    for (int i = 0; i < 95; ++i)
    {
        const auto b = static_cast<double> (i - 47);
        // Every second tap of the ideal half-band is exactly 0; sin (k pi) would only leave
        // rounding noise there.
        const auto ideal = i == 47 ? 0.5 : ((i - 47) % 2 == 0 ? 0.0 : std::sin (b * pi / 2.0) / (b * pi));
        // The window falls from 1 at the centre to 1 / I0(12) at both ends, where the max keeps
        // rounding from putting a negative number under the root.
        const auto window =
            besselI0 (12.0 * std::sqrt (std::max (0.0, 1.0 - (b / 47.0) * (b / 47.0)))) / besselI0 (12.0);
        g[static_cast<size_t> (i)] = static_cast<float> (ideal * window);
        sum += g[static_cast<size_t> (i)];
    }

    for (auto& tap : g)
        tap /= sum;

    return g;
}
} // namespace

const std::array<float, 95>& halfbandCoefficients() noexcept
{
    static const auto table = designHalfband();
    return table;
}

void HalfbandResampler::push (std::complex<float> x) noexcept
{
    // The second copy lets process() read 94 samples back without wrapping: at position 0 it reads
    // indices 1 to 95.
    re[static_cast<size_t> (position)] = re[static_cast<size_t> (position + numTaps)] = x.real();
    im[static_cast<size_t> (position)] = im[static_cast<size_t> (position + numTaps)] = x.imag();

    if (++position == numTaps)
        position = 0;
}

std::complex<float> HalfbandResampler::process (std::complex<float> x) noexcept
{
    constexpr int32_t centre = (numTaps - 1) / 2;
    const auto& h = halfbandCoefficients();

    re[static_cast<size_t> (position)] = re[static_cast<size_t> (position + numTaps)] = x.real();
    im[static_cast<size_t> (position)] = im[static_cast<size_t> (position + numTaps)] = x.imag();

    // Tap k meets the sample k steps old, at newest[-k]. The taps are symmetric and only the
    // centre and the odd offsets from it are non-zero.
    const auto* newestRe = re.data() + position + numTaps;
    const auto* newestIm = im.data() + position + numTaps;
    auto yRe = h[centre] * newestRe[-centre];
    auto yIm = h[centre] * newestIm[-centre];

    // The pairs run from ages 46 and 48 out to 0 and 94. HalfbandInterpolator matches these
    // outputs bit for bit by summing in the same order, so the two loops must change together.
    for (int32_t j = 1; j <= centre; j += 2)
    {
        const auto tap = h[static_cast<size_t> (centre - j)];
        yRe += tap * (newestRe[-(centre - j)] + newestRe[-(centre + j)]);
        yIm += tap * (newestIm[-(centre - j)] + newestIm[-(centre + j)]);
    }

    if (++position == numTaps)
        position = 0;

    return {yRe, yIm};
}

void HalfbandResampler::reset() noexcept
{
    re.fill (0.0f);
    im.fill (0.0f);
    position = 0;
}
} // namespace velto
