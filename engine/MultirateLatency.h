#pragma once

#include <cstdint>

namespace velto
{
/** How many times the multirate linear-phase engine halves the rate for a quality: the rate
    is halved while it stays above the quality's octave threshold (3000, 750 or 375 Hz), at
    most ten times. Qualities outside 0..2 are clamped. */
int32_t countOctaveSteps (double sampleRate, int32_t quality) noexcept;

/** The latency in samples of the multirate linear-phase engine: the last stage's kernel
    centre plus its convolver block, scaled by the decimation, plus the resampler chain. */
int32_t multirateLatency (double sampleRate, int32_t quality) noexcept;
} // namespace velto
