#pragma once

#include "engine/AnalogPrototype.h"

#include <cstdint>

namespace velto
{
/** Samples the response a linear-phase engine designs to: at freqHz, writes the 2x2 channel
    gain matrix row-major (rows output, columns input): left from left, left from right,
    right from left, right from right. Runs on the audio thread; must not allocate. */
using FirResponseCallback = void (*) (float freqHz, double sampleRate, float* gains, void* userData);

/** One band's entry of the linear-phase design, as it stood at the last rebuild. */
struct FirBandTarget
{
    bool active = false;
    int32_t type = 0;
    int32_t placement = 0;
    float freq = 1000.0f;
    float q = 1.0f;
    /** The dynamic gain baked into the design, in dB (minus the detector's cut). */
    float gainDb = 0.0f;
    /** Analog model of the band's dynamic gain filter. */
    AnalogPrototype prototype;
};

/** Applies one band of magnitude g at its placement after the bands already in gains
    (gains = B x gains), so the order of the bands is the order of the products. */
void applyPlacementGain (float* gains, int32_t placement, float g) noexcept;
} // namespace velto
