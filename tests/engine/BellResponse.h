#pragma once

#include <cmath>
#include <complex>
#include <numbers>

namespace velto::test
{
/** The textbook peaking section, H(s) = (s^2 + s A / Q + 1) / (s^2 + s / (A Q) + 1) with
    A = 10^(gainDb / 40), at the normalised frequency omega (1 = the centre). Written from the
    definition, not from the engine's code, so that it can tell when a band's width is off. */
inline std::complex<double> bellResponse (double gainDb, double q, double omega)
{
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto real = 1.0 - omega * omega;
    return std::complex<double> (real, omega * a / q) / std::complex<double> (real, omega / (a * q));
}

/** The same section as an analog filter centred at centreHz, at atHz. */
inline std::complex<double> analogBell (double centreHz, double gainDb, double q, double atHz)
{
    return bellResponse (gainDb, q, atHz / centreHz);
}

/** The same section made digital at sampleRate by the bilinear transform, prewarped at its
    centre: the analog response at the warped frequency. */
inline std::complex<double> digitalBell (double centreHz, double gainDb, double q, double atHz,
                                         double sampleRate)
{
    const auto warp = [sampleRate] (double f) { return std::tan (std::numbers::pi * f / sampleRate); };
    return bellResponse (gainDb, q, warp (atHz) / warp (centreHz));
}

inline double toDb (std::complex<double> h)
{
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace velto::test
