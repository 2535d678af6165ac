#pragma once

#include "engine/SvfSection.h"

/** The band-pass through which a soloed or auditioned band is heard: unity gain at its centre,
    the response of the bilinear-transformed analogue band-pass.

    A direct-form biquad in single precision puts the poles of a narrow band-pass low down at a
    high rate (20 Hz, Q 30 at 384 kHz) outside the unit circle, and it grows without bound. The
    state-variable form in double precision stays stable for every centre and Q.
*/
class AuditionFilter
{
public:
    /** Sets the rate, centre and Q; the centre is held between 1 Hz and 0.49 times the rate.
        Only a change redesigns; the state is kept. */
    void setDesign (double sampleRate, double centreHz, double q) noexcept;

    /** Clears the filter memory; the design stays. */
    void reset() noexcept { section.clearState(); }

    float process (float x) noexcept { return static_cast<float> (section.k) * section.process (x); }

    /** Clears a state that has rung down to nothing, so that silence never runs on denormals. */
    void snapToZero() noexcept;

private:
    // A rate of 0 matches no design, so the first one is always computed.
    SvfSection section{.sampleRate = 0.0, .kind = FilterKind::bandPass};
};
