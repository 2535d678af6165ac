#pragma once

#include "engine/FilterKind.h"

/** The s-plane model of one filter section, evaluated as a squared magnitude at a squared
    frequency. Scale-free: evaluate at the square of a frequency in the unit given to set(). */
struct AnalogPrototype
{
    /** Designs the prototype. */
    void set (FilterKind newKind, double freq, double q, double gainDb) noexcept;

    /** |H|^2 at the squared frequency x; never below 1e-20. */
    double magnitudeSquared (double x) const noexcept;

    FilterKind kind = FilterKind::bell;
    double gain = 1.0;
    double w0Squared = 1.0;
    double bandwidthTerm = 1.0;
    bool flat = true;
};

/** The magnitude in dB of one analog section designed at freq (Hz) with Q q and gain gainDb,
    evaluated at atFreq (Hz); never below -200 dB. */
double analogMagnitudeDb (FilterKind kind, double freq, double q, double gainDb, double atFreq) noexcept;
