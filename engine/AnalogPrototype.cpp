/*
 * Computes the magnitude of a second-order analog section in two ways. AnalogPrototype reduces a
 * design to a few squared terms in set(), which magnitudeSquared() then evaluates cheaply at many
 * frequencies. analogMagnitudeDb() designs and evaluates in one call, through the real and
 * imaginary parts of the response. It also narrows the gain to float, so the two need not agree to
 * the last bit.
 */
#include "engine/AnalogPrototype.h"

#include "engine/FloorValue.h"

#include <cmath>
#include <numbers>

using velto::floorValue;

void AnalogPrototype::set (FilterKind newKind, double freq, double q, double gainDb) noexcept
{
    kind = newKind;
    gain = std::pow (10.0, gainDb / 20.0);

    // The floor keeps rootGain at 0.001 or more, so the divisions by it below stay finite.
    const auto rootGain = std::sqrt (floorValue (gain, 1.0e-6));
    auto kd = 1.0 / floorValue (q, 0.01);
    auto w = freq;

    // The bell's damping shrinks as its gain grows. Moving a shelf's corner by the fourth root of
    // the gain leaves half its dB gain at freq: a +12 dB shelf gives +6 dB there.
    if (kind == FilterKind::bell)
        kd = kd / rootGain;
    else if (kind == FilterKind::lowShelf)
        w = w / std::sqrt (rootGain);
    else if (kind == FilterKind::highShelf)
        w = w * std::sqrt (rootGain);

    w0Squared = w * w;
    bandwidthTerm = (kd * kd) * (w * w);
    // Only the bell and the shelves are flat at 0 dB; the pass filters ignore the gain and still
    // filter.
    flat = std::abs (gainDb) < 1.0e-9 &&
           (kind == FilterKind::bell || kind == FilterKind::lowShelf || kind == FilterKind::highShelf);
}

double AnalogPrototype::magnitudeSquared (double x) const noexcept
{
    if (flat)
        return 1.0;

    const auto w = w0Squared;
    const auto b = bandwidthTerm;
    const auto g = gain;
    // The squared magnitude of the denominator. A low-pass at 1000 with Q 2 has w = 1e6 and b =
    // 250000, so at x = 1e6 d is 2.5e11, n is 1e12 and the result is 4, which is Q squared.
    const auto d = (w - x) * (w - x) + x * b;

    if (d < 1.0e-30)
        return 1.0e-20;

    auto n = d;

    switch (kind)
    {
    case FilterKind::lowPass:
        n = w * w;
        break;
    case FilterKind::bandPass:
        n = w * x;
        break;
    case FilterKind::highPass:
        n = x * x;
        break;
    case FilterKind::bell:
        n = g * g * x * b + (w - x) * (w - x);
        break;
    case FilterKind::lowShelf:
        n = (g * w - x) * (g * w - x) + g * x * b;
        break;
    case FilterKind::highShelf:
        n = (w - g * x) * (w - g * x) + g * x * b;
        break;
    }

    return floorValue (n / d, 1.0e-20);
}

double analogMagnitudeDb (FilterKind kind, double freq, double q, double gainDb, double atFreq) noexcept
{
    constexpr auto twoPi = 2.0 * std::numbers::pi;

    // At -60 dB or below (or NaN) the section is a full cut.
    const auto narrowedDb = static_cast<float> (gainDb);
    const double g = narrowedDb > -60.0f ? static_cast<double> (std::pow (10.0f, 0.05f * narrowedDb)) : 0.0;

    const auto rootGain = std::sqrt (floorValue (g, 1.0e-6));
    const auto qc = floorValue (q, 0.01);
    auto w0 = twoPi * freq;
    const auto k = kind == FilterKind::bell ? 1.0 / (qc * rootGain) : 1.0 / qc;

    if (kind == FilterKind::lowShelf)
        w0 = w0 / std::sqrt (rootGain);
    else if (kind == FilterKind::highShelf)
        w0 = w0 * std::sqrt (rootGain);

    const auto w = twoPi * atFreq;
    const auto o = k * w0 * w;
    const auto r = w0 * w0 - w * w;
    const auto t = o * o + r * r;

    // Avoids dividing by a vanishing denominator; -200 dB is also the floor of the final
    // logarithm.
    if (t < 1.0e-24)
        return -200.0;

    // With s = jw the denominator is r + jo, so each output is its numerator (w0^2, w0 s or s^2)
    // times r - jo, over t.
    const auto lpRe = w0 * w0 * r / t;
    const auto lpIm = -(w0 * w0) * o / t;
    const auto bpRe = w * w0 * o / t;
    const auto bpIm = w * w0 * r / t;
    const auto hpRe = -(w * w) * r / t;
    const auto hpIm = w * w * o / t;

    auto re = 0.0;
    auto im = 0.0;

    switch (kind)
    {
    case FilterKind::lowPass:
        re = lpRe;
        im = lpIm;
        break;
    case FilterKind::bandPass:
        re = bpRe;
        im = bpIm;
        break;
    case FilterKind::highPass:
        re = hpRe;
        im = hpIm;
        break;
    case FilterKind::bell:
        // At the centre r is 0 and k * bpRe is 1, so re becomes exactly the gain g.
        re = 1.0 + (g - 1.0) * k * bpRe;
        im = (g - 1.0) * k * bpIm;
        break;
    case FilterKind::lowShelf:
        // Over the common denominator this is s^2 + rootGain k w0 s + g w0^2: gain g at DC,
        // falling to 1 far above the corner.
        re = 1.0 + (rootGain - 1.0) * k * bpRe + (g - 1.0) * lpRe;
        im = (rootGain - 1.0) * k * bpIm + (g - 1.0) * lpIm;
        break;
    case FilterKind::highShelf:
        re = 1.0 + (rootGain - 1.0) * k * bpRe + (g - 1.0) * hpRe;
        im = (rootGain - 1.0) * k * bpIm + (g - 1.0) * hpIm;
        break;
    }

    return 20.0 * std::log10 (floorValue (std::sqrt (re * re + im * im), 1.0e-10));
}
