/*
 * Derives g, k and a1, which process() needs, from the design inputs; the tangent is a separate
 * step so it can be reused.
 */
#include "engine/SvfSection.h"

#include <numbers>

void SvfSection::updateCoefficients() noexcept
{
    updateCoefficients (prewarpedFrequency());
}

double SvfSection::prewarpedFrequency() const noexcept
{
    return std::tan ((std::numbers::pi * freq) / sampleRate);
}

void SvfSection::updateCoefficients (double t) noexcept
{
    // The floors keep the divisions below finite at zero q or gain.
    const auto qc = velto::floorValue (q, 0.01);
    const auto gf = velto::floorValue (gain, 1.0e-6);

    switch (kind)
    {
    case FilterKind::bell:
        g = t;
        k = 1.0 / (qc * std::sqrt (gf));
        break;
    case FilterKind::lowShelf:
        g = t / std::sqrt (std::sqrt (gf));
        k = 1.0 / qc;
        break;
    case FilterKind::highShelf:
        // Fourth root of the gain: 16 doubles g here and halves it for lowShelf.
        g = t * std::sqrt (std::sqrt (gf));
        k = 1.0 / qc;
        break;
    case FilterKind::lowPass:
    case FilterKind::bandPass:
    case FilterKind::highPass:
    default:
        g = t;
        k = 1.0 / qc;
        break;
    }

    a1 = 1.0 / (1.0 + g * k + g * g);
}
