#pragma once

#include "engine/FilterKind.h"
#include "engine/FloorValue.h"

#include <cmath>

/** One second-order state-variable section in topology-preserving (trapezoidal) form.
    Coefficients and state are double precision; samples are single precision.

    The owner sets the design inputs directly, keeps freq within 1 Hz and 0.49 times the
    sample rate, and then calls updateCoefficients().
*/
class SvfSection
{
public:
    /** Recomputes g, k and a1 from the design inputs; the state is kept. */
    void updateCoefficients() noexcept;

    /** updateCoefficients() with the tangent of the design's frequency, as
        prewarpedFrequency() gives it, known: a change of gain alone needs no new tangent. */
    void updateCoefficients (double tangent) noexcept;

    /** The tangent that updateCoefficients() takes from freq and sampleRate. */
    double prewarpedFrequency() const noexcept;

    /** Runs one sample through the section and returns the output of its kind. */
    float process (float x) noexcept
    {
        const auto v = static_cast<double> (x);
        const auto hp = (v - (g + k) * s1 - s2) * a1;
        const auto bp = g * hp + s1;
        s1 = bp + g * hp;
        const auto lp = g * bp + s2;
        s2 = lp + g * bp;

        switch (kind)
        {
        case FilterKind::lowPass:
            return static_cast<float> (lp);
        case FilterKind::bandPass:
            return static_cast<float> (bp);
        case FilterKind::highPass:
            return static_cast<float> (hp);
        case FilterKind::bell:
            return static_cast<float> (v + (gain - 1.0) * k * bp);
        case FilterKind::lowShelf:
            return static_cast<float> (v + (shelfRootGain() - 1.0) * k * bp + (gain - 1.0) * lp);
        case FilterKind::highShelf:
            return static_cast<float> (v + (shelfRootGain() - 1.0) * k * bp + (gain - 1.0) * hp);
        }

        return 0.0f;
    }

    /** Clears the filter memory; the design stays. */
    void clearState() noexcept
    {
        s1 = 0.0;
        s2 = 0.0;
    }

    double sampleRate = 44100.0;
    double freq = 1000.0;
    double q = 0.7071067811865476;
    double gain = 1.0;
    double g = 0.0;
    double k = 0.0;
    double a1 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    FilterKind kind = FilterKind::lowPass;

private:
    double shelfRootGain() const noexcept { return std::sqrt (velto::floorValue (gain, 1.0e-6)); }
};
