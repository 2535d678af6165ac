#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace velto
{
/** A fixed delay of complex samples (a stereo pair as real left, imaginary right). A line of
    n samples delays by exactly n; an empty line passes its input through. */
class ComplexDelayLine
{
public:
    /** Sets the length, all zeros; allocates, so only in preparation. */
    void resize (long long numSamples);

    void clear() noexcept;

    std::complex<float> push (std::complex<float> x) noexcept
    {
        if (samples.empty())
            return x;

        const auto y = samples[position];
        samples[position] = x;

        if (++position == samples.size())
            position = 0;

        return y;
    }

    size_t size() const noexcept { return samples.size(); }

private:
    std::vector<std::complex<float>> samples;
    size_t position = 0;
};
} // namespace velto
