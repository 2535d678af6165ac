// Compiled once per instruction set by Highway; the processor's best is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/FastTanh.cpp"
#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include "engine/FastTanh.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Below smallLimit an odd polynomial in |x|; above it 1 - 2 / (exp (2|x|) + 1), with exp
// reduced by ln 2 (in two parts, the first short enough that k times it is exact) and a
// polynomial on what remains.
// Past clampLimit tanh rounds to 1, so clamping keeps 2^k well inside the float range.
// The coefficients are the classic minimax fits for single-precision tanh and exp (Cephes).
#ifndef VELTO_FAST_TANH_FORM
#define VELTO_FAST_TANH_FORM
namespace velto::tanhForm
{
constexpr float smallLimit = 0.625f;
constexpr float clampLimit = 9.5f;

constexpr float t4 = -5.70498872745e-3f;
constexpr float t3 = 2.06390887954e-2f;
constexpr float t2 = -5.37397155531e-2f;
constexpr float t1 = 1.33314422036e-1f;
constexpr float t0 = -3.33332819422e-1f;

constexpr float log2e = 1.44269504088896341f;
constexpr float ln2High = 0.693359375f;
constexpr float ln2Low = -2.12194440e-4f;

constexpr float e5 = 1.9875691500e-4f;
constexpr float e4 = 1.3981999507e-3f;
constexpr float e3 = 8.3334519073e-3f;
constexpr float e2 = 4.1665795894e-2f;
constexpr float e1 = 1.6666665459e-1f;
constexpr float e0 = 5.0000001201e-1f;
} // namespace velto::tanhForm
#endif

HWY_BEFORE_NAMESPACE();

namespace velto
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Step for step the scalar fastTanh below; keep the two in step.
template <class D>
HWY_INLINE hn::Vec<D> tanhLanes (D d, hn::Vec<D> x)
{
    using namespace velto::tanhForm;
    const hn::RebindToSigned<D> di;

    const auto a = hn::Abs (x);

    const auto z = hn::Mul (a, a);
    auto p = hn::Set (d, t4);
    p = hn::Add (hn::Mul (p, z), hn::Set (d, t3));
    p = hn::Add (hn::Mul (p, z), hn::Set (d, t2));
    p = hn::Add (hn::Mul (p, z), hn::Set (d, t1));
    p = hn::Add (hn::Mul (p, z), hn::Set (d, t0));
    const auto small = hn::Add (hn::Mul (hn::Mul (p, z), a), a);

    // Quiet signals keep every lane on the polynomial; the exp form would be discarded anyway.
    const auto useLarge = hn::Ge (a, hn::Set (d, smallLimit));

    if (hn::AllFalse (d, useLarge))
        return hn::CopySign (small, x);

    const auto clamped = hn::IfThenElse (hn::Lt (a, hn::Set (d, clampLimit)), a, hn::Set (d, clampLimit));
    const auto w = hn::Add (clamped, clamped);
    const auto k = hn::Floor (hn::Add (hn::Mul (w, hn::Set (d, log2e)), hn::Set (d, 0.5f)));
    auto r = hn::Sub (w, hn::Mul (k, hn::Set (d, ln2High)));
    r = hn::Sub (r, hn::Mul (k, hn::Set (d, ln2Low)));
    const auto rr = hn::Mul (r, r);
    auto q = hn::Set (d, e5);
    q = hn::Add (hn::Mul (q, r), hn::Set (d, e4));
    q = hn::Add (hn::Mul (q, r), hn::Set (d, e3));
    q = hn::Add (hn::Mul (q, r), hn::Set (d, e2));
    q = hn::Add (hn::Mul (q, r), hn::Set (d, e1));
    q = hn::Add (hn::Mul (q, r), hn::Set (d, e0));
    const auto expReduced = hn::Add (hn::Add (hn::Mul (q, rr), r), hn::Set (d, 1.0f));
    const auto scale =
        hn::BitCast (d, hn::ShiftLeft<23> (hn::Add (hn::ConvertTo (di, k), hn::Set (di, 127))));
    const auto e = hn::Mul (expReduced, scale);
    const auto large =
        hn::Sub (hn::Set (d, 1.0f), hn::Div (hn::Set (d, 2.0f), hn::Add (e, hn::Set (d, 1.0f))));

    // NaN fails the comparison and takes the polynomial, which keeps it NaN.
    const auto magnitude = hn::IfThenElse (useLarge, large, small);
    return hn::CopySign (magnitude, x);
}

void TanhBlock (const float* in, float* out, size_t n)
{
    const hn::ScalableTag<float> d;
    const auto lanes = hn::Lanes (d);
    size_t i = 0;

    for (; i + lanes <= n; i += lanes)
        hn::StoreU (tanhLanes (d, hn::LoadU (d, in + i)), d, out + i);

    // The tail through the same lanes, so every value takes the same instructions.
    if (i < n)
    {
        HWY_ALIGN float buffer[hn::MaxLanes (d)] = {};
        std::memcpy (buffer, in + i, (n - i) * sizeof (float));
        hn::Store (tanhLanes (d, hn::Load (d, buffer)), d, buffer);
        std::memcpy (out + i, buffer, (n - i) * sizeof (float));
    }
}
} // namespace HWY_NAMESPACE
} // namespace velto

HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace velto
{
HWY_EXPORT (TanhBlock);

float fastTanh (float x) noexcept
{
    using namespace velto::tanhForm;

    const auto a = std::fabs (x);

    const auto z = a * a;
    auto p = t4;
    p = p * z + t3;
    p = p * z + t2;
    p = p * z + t1;
    p = p * z + t0;
    const auto small = p * z * a + a;

    const auto clamped = a < clampLimit ? a : clampLimit;
    const auto w = clamped + clamped;
    const auto k = std::floor (w * log2e + 0.5f);
    auto r = w - k * ln2High;
    r = r - k * ln2Low;
    const auto rr = r * r;
    auto q = e5;
    q = q * r + e4;
    q = q * r + e3;
    q = q * r + e2;
    q = q * r + e1;
    q = q * r + e0;
    const auto expReduced = q * rr + r + 1.0f;
    const auto scaleBits = static_cast<uint32_t> (static_cast<int32_t> (k) + 127) << 23;
    float scale;
    std::memcpy (&scale, &scaleBits, sizeof (scale));
    const auto e = expReduced * scale;
    const auto large = 1.0f - 2.0f / (e + 1.0f);

    const auto magnitude = a >= smallLimit ? large : small;
    return std::copysign (magnitude, x);
}

void fastTanh (const float* in, float* out, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH (TanhBlock) (in, out, n);
}
} // namespace velto

#endif // HWY_ONCE
