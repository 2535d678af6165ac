#pragma once

#include <cstddef>

namespace velto
{
/** A single-precision tanh that vector lanes can run, within 2 ulp of the library's.

    The scalar and the block forms take the same steps in the same order with no fused
    multiply-add, so they give the same bits as each other on every instruction set: a level
    taken from the scalar form cancels exactly against one taken from the block form. Odd,
    exact at 0 (signed zeros kept), +-1 from |x| = 9.5 on and NaN for NaN.
*/
float fastTanh (float x) noexcept;

/** fastTanh of each of n values; in and out may be the same array. */
void fastTanh (const float* in, float* out, size_t n) noexcept;
} // namespace velto
