#pragma once

#include <array>
#include <complex>
#include <cstdint>

namespace velto
{
/** The 95 taps of the shared half-band low-pass (Kaiser window, beta 12), normalised to unit
    gain at 0 Hz. Computed once on first use, safely from any thread. */
const std::array<float, 95>& halfbandCoefficients() noexcept;

/** The half-band filter between two octave stages, run on complex (stereo) samples. It
    delays by 47 samples of its own rate. */
class HalfbandResampler
{
public:
    static constexpr int32_t numTaps = 95;

    std::complex<float> process (std::complex<float> x) noexcept;

    /** Takes a sample whose output would be thrown away (the discarded phase of a
        decimator): the history advances, nothing is computed. */
    void push (std::complex<float> x) noexcept;

    void reset() noexcept;

private:
    // Each sample is stored twice, numTaps apart, so the taps read one contiguous run.
    std::array<float, 2 * numTaps> re{};
    std::array<float, 2 * numTaps> im{};
    int32_t position = 0;
};
} // namespace velto
