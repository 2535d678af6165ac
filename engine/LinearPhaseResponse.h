#pragma once

class EqualiserEngine;

namespace velto
{
/** The combined response of all 24 bands at freqHz as a 2x2 channel gain matrix (the layout
    of FirResponseCallback), from the bands' response models and the targets of the last
    rebuild. A sample rate of 0 or less gives the identity. */
void evaluateTargetResponse (const EqualiserEngine& engine, float freqHz, double sampleRate,
                             float* gains) noexcept;

/** The FirResponseCallback handed to the FIR engines; userData is the engine. */
void firTargetResponseCallback (float freqHz, double sampleRate, float* gains, void* userData);
} // namespace velto
