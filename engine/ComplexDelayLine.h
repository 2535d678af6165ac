#pragma once

#include "engine/ZeroedArray.h"

#include <complex>
#include <cstddef>

namespace velto
{
/** A fixed delay of complex samples (a stereo pair as real left, imaginary right). A line of
    n samples delays by exactly n; an empty line passes its input through. */
class ComplexDelayLine
{
public:
    /** Sets the length, all zeros; allocates, so only in preparation. Writes nothing: a line
        becomes resident as it is filled, so one that never runs costs no memory. */
    void resize (long long numSamples);

    /** Silences the line. Constant time: the lines are large (seconds of audio at high
        rates) and are cleared on the audio thread by mode and quality switches, so the
        samples are not touched; the next size() pushes return zeros instead. */
    void clear() noexcept;

    std::complex<float> push (std::complex<float> x) noexcept
    {
        if (samples.empty())
            return x;

        // A slot not written since the last clear or resize is not read either: its page may
        // never have been touched, and reading it first would fault it in twice.
        const auto y = stale > 0 ? std::complex<float>{} : samples[position];
        samples[position] = x;

        if (++position == samples.size())
            position = 0;

        if (stale > 0)
            --stale;

        return y;
    }

    size_t size() const noexcept { return samples.size(); }

    /** Makes share from..to of total of the line resident without changing it, for a thread
        other than the one that pushes, ahead of it (see ZeroedArray::populateShare). */
    void populateShare (size_t from, size_t to, size_t total) const noexcept
    {
        samples.populateShare (from, to, total);
    }

private:
    ZeroedArray<std::complex<float>> samples;
    size_t position = 0;
    // Pushes still to come whose slot holds audio from before the last clear(), or nothing
    // written since the resize.
    size_t stale = 0;
};
} // namespace velto
