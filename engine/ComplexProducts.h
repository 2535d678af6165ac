#pragma once

#include <cstdint>

namespace velto
{
/** acc += x * h, bin by bin, for spectra kept as a block of real parts followed by a block of
    imaginary parts: the inner loop of every partitioned convolution here. Wider vectors where
    the processor has them; each bin takes the same operations in the same order on every path
    (no fused multiply-adds), so the results do not depend on the machine. */
void accumulateComplexProducts (float* accRe, float* accIm, const float* xRe, const float* xIm,
                                const float* hRe, const float* hIm, int32_t count) noexcept;
} // namespace velto
