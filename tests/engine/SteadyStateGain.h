#pragma once

#include <cmath>
#include <numbers>

namespace velto::test
{
/** Steady-state gain in dB of a per-sample process at one frequency: a sine is run through
    it until it has settled, then the output's amplitude at that frequency is measured over
    whole periods. */
template <typename Process>
double steadyStateGainDb (Process&& process, double freq, double sampleRate, double settleSeconds = 0.5)
{
    constexpr double amplitude = 0.25;
    const auto omega = 2.0 * std::numbers::pi * freq / sampleRate;
    const auto settle = static_cast<long> (settleSeconds * sampleRate);
    const auto periods = std::ceil (0.25 * freq);
    const auto length = static_cast<long> (std::llround (periods * sampleRate / freq));

    double sinSum = 0.0;
    double cosSum = 0.0;

    for (long n = 0; n < settle + length; ++n)
    {
        const auto phase = omega * static_cast<double> (n);
        const auto y = static_cast<double> (process (static_cast<float> (amplitude * std::sin (phase))));

        if (n >= settle)
        {
            sinSum += y * std::sin (phase);
            cosSum += y * std::cos (phase);
        }
    }

    const auto measured = 2.0 * std::sqrt (sinSum * sinSum + cosSum * cosSum) / static_cast<double> (length);
    return 20.0 * std::log10 (measured / amplitude);
}
} // namespace velto::test
