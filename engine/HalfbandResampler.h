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

    /** process() for an interpolator fed a zero between every two samples, on a sample x that
        is not such a zero. Only the taps that meet the non-zero history are summed, in
        process()'s order, so the result is the same. */
    std::complex<float> interpolate (std::complex<float> x) noexcept;

    /** process() of one of the interpolator's zeros: only the centre tap meets a sample. */
    std::complex<float> interpolateZero() noexcept;

    void reset() noexcept;

private:
    // Each sample is stored twice, numTaps apart, so the taps read one contiguous run.
    std::array<float, 2 * numTaps> re{};
    std::array<float, 2 * numTaps> im{};
    int32_t position = 0;
};
} // namespace velto
