/*
 * Turns a band's user settings into the filter sections that realise it. The band type picks the
 * main section's response, then cuts take their Qs from the Butterworth tables by slope, while
 * shelves and bells stay a single section. Nothing is kept between calls.
 */
#include "engine/FilterSpec.h"

#include <algorithm>

namespace
{
constexpr float shelfQFactor = 0.70710677f;

// Butterworth sections of the 12, 24, 36 and 48 dB/oct cuts: the main section's Q factor
// (which the user's Q scales) and the fixed Qs of the extra sections.
constexpr std::array<float, 4> butterworthMainQFactors{0.70710677f, 1.306563f, 1.931852f, 2.562915f};

constexpr std::array<std::array<float, FilterSpec::maxExtra>, 4> butterworthExtraQs{{
    {0.0f, 0.0f, 0.0f},
    {0.541196f, 0.0f, 0.0f},
    {0.707107f, 0.517638f, 0.0f},
    {0.899976f, 0.601345f, 0.509796f},
}};
} // namespace

FilterKind filterKindForBandType (BandType type) noexcept
{
    switch (type)
    {
    case BandType::bell:
        return FilterKind::bell;
    case BandType::lowShelf:
        return FilterKind::lowShelf;
    case BandType::highShelf:
        return FilterKind::highShelf;
    // A cut is named for what it removes and a filter kind for what it passes, so the two names
    // cross over.
    case BandType::lowCut:
        return FilterKind::highPass;
    case BandType::highCut:
        return FilterKind::lowPass;
    }

    return FilterKind::bell;
}

FilterSpec makeFilterSpec (BandType type, float freq, float gainDb, float q, int slope) noexcept
{
    FilterSpec spec;
    spec.kind = filterKindForBandType (type);
    spec.freq = static_cast<double> (freq);
    spec.gainDb = static_cast<double> (gainDb);

    if (type == BandType::lowCut || type == BandType::highCut)
    {
        // A negative slope must not index the tables; it gives one section with the same Q factor
        // as slope 0.
        if (slope < 0)
        {
            spec.q = static_cast<double> (q * shelfQFactor);
            spec.numExtra = 0;
        }
        else
        {
            // Steeper slopes than the table holds design as its steepest.
            const auto s = static_cast<size_t> (std::min (slope, 3));
            const auto extraKind = type == BandType::lowCut ? FilterKind::highPass : FilterKind::lowPass;

            // Slope 2 with a user Q of 1 gives a main Q of 1.931852 and extra Qs of 0.707107 and
            // 0.517638.
            spec.q = static_cast<double> (q * butterworthMainQFactors[s]);
            spec.numExtra = static_cast<int32_t> (s);

            for (size_t i = 0; i < s; ++i)
            {
                spec.extraKinds[i] = extraKind;
                spec.extraQs[i] = static_cast<double> (butterworthExtraQs[s][i]);
            }
        }
    }
    else
    {
        spec.numExtra = 0;
        // A user Q of 1 designs a shelf at 0.7071 but leaves a bell at 1.
        spec.q = type == BandType::lowShelf || type == BandType::highShelf
                     ? static_cast<double> (q * shelfQFactor)
                     : static_cast<double> (q);
    }

    return spec;
}
