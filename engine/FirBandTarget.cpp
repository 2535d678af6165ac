/*
 * Folds one band's gain into a running 2x2 stereo matrix by building the band's own matrix for its
 * placement and multiplying it on from the left.
 */
#include "engine/FirBandTarget.h"

#include "engine/BandChoices.h"

namespace velto
{
void applyPlacementGain (float* gains, int32_t placement, float g) noexcept
{
    float b[4]{g, 0.0f, 0.0f, g};

    switch (static_cast<BandPlacement> (placement))
    {
    case BandPlacement::left:
        b[3] = 1.0f;
        break;
    case BandPlacement::right:
        b[0] = 1.0f;
        break;
    case BandPlacement::mid:
    case BandPlacement::side:
    {
        // With g = 2, mid gives m = 1.5 and o = 0.5: equal channels double and opposite ones pass
        // unchanged. Side negates o, which swaps the two cases.
        const auto m = (g + 1.0f) * 0.5f;
        const auto o =
            (g - 1.0f) * 0.5f * (placement == static_cast<int32_t> (BandPlacement::side) ? -1.0f : 1.0f);
        b[0] = m;
        b[1] = o;
        b[2] = o;
        b[3] = m;
        break;
    }
    case BandPlacement::stereo:
    default:
        break;
    }

    // Each product reads both old rows, so gains is overwritten only afterwards.
    const float result[4]{b[0] * gains[0] + b[1] * gains[2], b[0] * gains[1] + b[1] * gains[3],
                          b[2] * gains[0] + b[3] * gains[2], b[2] * gains[1] + b[3] * gains[3]};

    for (int i = 0; i < 4; ++i)
        gains[i] = result[i];
}
} // namespace velto
