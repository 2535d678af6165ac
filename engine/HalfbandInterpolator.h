#pragma once

#include <array>
#include <complex>
#include <cstdint>

namespace velto
{
/** The half-band filter that brings an octave stage's output back up to the rate above, run
    on complex (stereo) samples: the same filter as HalfbandResampler fed a zero between every
    two samples, computed from the non-zero samples alone and a chunk at a time. Its outputs
    are those of HalfbandResampler::process() on the zero-stuffed stream bit for bit (up to the
    sign of a zero): each output sums the same products in the same order, so whole chunks
    can be computed side by side on vector lanes. */
class HalfbandInterpolator
{
public:
    static constexpr int32_t maxInputs = 64;

    /** Adds n outputs to y. Output i comes from a non-zero sample where firstPhase + i is even,
        taking the next of lower (count of them, at most maxInputs), and from a stuffed zero
        otherwise. */
    void process (const std::complex<float>* lower, int32_t count, int32_t firstPhase, std::complex<float>* y,
                  int32_t n) noexcept;

    void reset() noexcept;

private:
    // The lower-rate samples that the filter still reaches, oldest first.
    static constexpr int32_t historyLength = 48;
    std::array<std::complex<float>, historyLength> history{};
};
} // namespace velto
