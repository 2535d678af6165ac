#include "engine/HalfbandResampler.h"

#include <cmath>

namespace velto
{
namespace
{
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
        const auto ideal = i == 47 ? 0.5 : std::sin (b * pi / 2.0) / (b * pi);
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

std::complex<float> HalfbandResampler::process (std::complex<float> x) noexcept
{
    const auto& h = halfbandCoefficients();

    re[static_cast<size_t> (position)] = re[static_cast<size_t> (position + numTaps)] = x.real();
    im[static_cast<size_t> (position)] = im[static_cast<size_t> (position + numTaps)] = x.imag();

    // Tap k meets the sample k steps old, at position + numTaps - k.
    const auto* newestRe = re.data() + position + numTaps;
    const auto* newestIm = im.data() + position + numTaps;
    float yRe = 0.0f;
    float yIm = 0.0f;

    for (int32_t k = 0; k < numTaps; ++k)
    {
        yRe += h[static_cast<size_t> (k)] * newestRe[-k];
        yIm += h[static_cast<size_t> (k)] * newestIm[-k];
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
