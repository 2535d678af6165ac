#pragma once

#include <bit>
#include <cstdint>

namespace velto
{
/** The level in dB (20 log10) of a positive float, to within a few units in the last place,
    floored at floorDb, and floorDb for anything at or below 1e-6 (or NaN).

    The vector detector lanes repeat these exact operations, in this order and without fused
    multiply-adds, so a band's detector gives the same bits on either path; the library's log10
    cannot promise that, and costs more.
*/
inline float decibelLevel (float value, float floorDb) noexcept
{
    if (!(value > 1.0e-6f))
        return floorDb;

    // value = 2^e (1 + f), with 1 + f in [sqrt 0.5, sqrt 2).
    auto bits = std::bit_cast<uint32_t> (value) + (0x3f800000u - 0x3f3504f3u);
    const auto e = static_cast<float> (static_cast<int32_t> (bits >> 23) - 0x7f);
    bits = (bits & 0x007fffffu) + 0x3f3504f3u;
    const auto f = std::bit_cast<float> (bits) - 1.0f;

    // ln (1 + f) = 2 atanh (f / (2 + f)), a minimax fit in s^2 (its error is below float rounding).
    const auto s = f / (2.0f + f);
    const auto z = s * s;
    const auto w = z * z;
    const auto t1 = w * (0.40000972152f + w * 0.24279078841f);
    const auto t2 = z * (0.66666662693f + w * 0.28498786688f);
    const auto r = t2 + t1;
    const auto halfSquare = 0.5f * f * f;
    const auto ln = s * (halfSquare + r) + e * 9.0580006145e-06f - halfSquare + f + e * 6.9313812256e-01f;
    const auto db = ln * 8.6858896380650366f;
    return db < floorDb ? floorDb : db;
}
} // namespace velto
