/*
 * Adds the product of two split complex spectra to an accumulator, in a build chosen for the
 * processor at load time.
 */
#include "engine/ComplexProducts.h"

namespace velto
{
// The clone names avx2 but not fma. The accumulators must not overlap the inputs, as __restrict
// promises.
__attribute__ ((target_clones ("avx2", "default"))) void
accumulateComplexProducts (float* __restrict accRe, float* __restrict accIm, const float* __restrict xRe,
                           const float* __restrict xIm, const float* __restrict hRe,
                           const float* __restrict hIm, int32_t count) noexcept
{
    for (int32_t k = 0; k < count; ++k)
    {
        // For example, (1 + 2i)(3 + 4i) adds 3 - 8 = -5 here and 4 + 6 = 10 to the imaginary part.
        accRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}
} // namespace velto
