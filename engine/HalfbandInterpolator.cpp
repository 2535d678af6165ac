#include "engine/HalfbandInterpolator.h"

#include "engine/HalfbandResampler.h"

#include <algorithm>

namespace velto
{
namespace
{
constexpr int32_t centre = (HalfbandResampler::numTaps - 1) / 2;
} // namespace

void HalfbandInterpolator::process (const std::complex<float>* lower, int32_t count, int32_t firstPhase,
                                    std::complex<float>* y, int32_t n) noexcept
{
    const auto& h = halfbandCoefficients();
    count = std::clamp (count, 0, maxInputs);

    // The history then the new samples in one run: sample m of lower sits at historyLength + m.
    float samples[2 * (historyLength + maxInputs)];
    std::copy (history.begin(), history.end(), reinterpret_cast<std::complex<float>*> (samples));
    std::copy (lower, lower + count, reinterpret_cast<std::complex<float>*> (samples) + historyLength);

    // A non-zero sample's output: the odd offsets j from the centre tap meet the samples
    // (centre - j) / 2 and (centre + j) / 2 steps older; the centre meets a zero.
    float stuffed[2 * maxInputs]{};

    for (int32_t j = 1; j <= centre; j += 2)
    {
        const auto tap = h[static_cast<size_t> (centre - j)];
        const auto* newer = samples + 2 * (historyLength - (centre - j) / 2);
        const auto* older = samples + 2 * (historyLength - (centre + j) / 2);

        for (int32_t k = 0; k < 2 * count; ++k)
            stuffed[k] += tap * (newer[k] + older[k]);
    }

    // A stuffed zero's output: only the centre tap meets a sample, (centre - 1) / 2 steps
    // older than the latest non-zero one.
    auto latest = historyLength - 1;
    auto next = 0;

    for (int32_t i = 0; i < n; ++i)
    {
        if (((firstPhase + i) & 1) == 0 && next < count)
        {
            y[i] += std::complex<float> (stuffed[2 * next], stuffed[2 * next + 1]);
            latest = historyLength + next++;
        }
        else
        {
            const auto* x = samples + 2 * (latest - (centre - 1) / 2);
            y[i] += std::complex<float> (h[centre] * x[0], h[centre] * x[1]);
        }
    }

    const auto* all = reinterpret_cast<const std::complex<float>*> (samples);
    std::copy (all + count, all + count + historyLength, history.begin());
}

void HalfbandInterpolator::reset() noexcept
{
    history.fill ({});
}
} // namespace velto
