/*
 * Redesigns the audition band-pass only when its clamped settings change, and clears its state
 * once it has died away.
 */
#include "engine/AuditionFilter.h"

#include "engine/FloorValue.h"

#include <cmath>

void AuditionFilter::setDesign (double sampleRate, double centreHz, double q) noexcept
{
    const auto centre = velto::clampValue (centreHz, 1.0, 0.49 * sampleRate);

    if (sampleRate == section.sampleRate && centre == section.freq && q == section.q)
        return;

    section.sampleRate = sampleRate;
    section.freq = centre;
    section.q = q;
    section.updateCoefficients();
}

void AuditionFilter::snapToZero() noexcept
{
    // Far below the quietest sample a float output can carry.
    constexpr auto tiny = 1.0e-30;

    // Both states must be tiny, since in a ringing filter one can pass through zero while the
    // other still holds energy.
    if (std::abs (section.s1) < tiny && std::abs (section.s2) < tiny)
        section.clearState();
}
