/*
 * Replaces the output by what the chosen bands act on: each heard band filters its own copy of the
 * dry signal, reduced to the band's placement, and the results add up in the cleared output.
 * dryBuffer has to hold the block's dry samples before the call. auditionBuffer is scratch space,
 * refilled for each band because the placement and the filter overwrite it.
 */
#include "engine/EqualiserEngine.h"

#include <algorithm>

void EqualiserEngine::processAudition (juce::AudioBuffer<float>& buffer, double fs) noexcept
{
    if (!prepared)
        return;

    const auto n = std::min (buffer.getNumSamples(), auditionBuffer.getNumSamples());
    const auto channels = std::min (buffer.getNumChannels(), auditionBuffer.getNumChannels());
    buffer.clear();

    const auto a = auditionBand.load (std::memory_order_relaxed);

    for (size_t k = 0; k < bands.size(); ++k)
    {
        auto& band = bands[k];

        if (!band.present.load (std::memory_order_relaxed))
            continue;

        // An auditioned band wins over the solo flags and is heard even when disabled. With
        // auditionBand at -1 the enabled soloed bands are heard, and without one the output stays
        // silent.
        const auto heard = a >= 0 ? a == static_cast<int32_t> (k)
                                  : band.enabled.load (std::memory_order_relaxed) &&
                                        band.solo.load (std::memory_order_relaxed);

        if (!heard)
            continue;

        // The band's user Q, whatever its type: the band-pass shows where it acts.
        auto& leftFilter = auditionFilters[0][k];
        auto& rightFilter = auditionFilters[1][k];
        leftFilter.setDesign (fs, band.freq, band.q);
        rightFilter.setDesign (fs, band.freq, band.q);

        for (int ch = 0; ch < channels; ++ch)
            auditionBuffer.copyFrom (ch, 0, dryBuffer, ch, 0, n);

        if (channels >= 2)
        {
            auto* l = auditionBuffer.getWritePointer (0);
            auto* r = auditionBuffer.getWritePointer (1);

            for (int i = 0; i < n; ++i)
            {
                switch (band.placement)
                {
                case BandPlacement::left:
                    r[i] = 0.0f;
                    break;
                case BandPlacement::right:
                    l[i] = 0.0f;
                    break;
                case BandPlacement::mid:
                    l[i] = r[i] = (l[i] + r[i]) * 0.5f;
                    break;
                case BandPlacement::side:
                {
                    // The side signal goes back in opposite phase, so it stays a side signal: l =
                    // 1 and r = 0.5 give 0.25 and -0.25, and mid's 0.75 on both channels would add
                    // back to the input.
                    const auto s = (l[i] - r[i]) * 0.5f;
                    l[i] = s;
                    r[i] = -s;
                    break;
                }
                case BandPlacement::stereo:
                    break;
                }
            }
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            auto& filter = ch == 0 ? leftFilter : rightFilter;
            auto* x = auditionBuffer.getWritePointer (ch);

            for (int i = 0; i < n; ++i)
                x[i] = filter.process (x[i]);

            // Keeps the filter out of denormals while it rings out on silence.
            filter.snapToZero();
            buffer.addFrom (ch, 0, auditionBuffer, ch, 0, n);
        }
    }
}
