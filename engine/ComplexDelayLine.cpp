#include "engine/ComplexDelayLine.h"

#include <algorithm>

namespace velto
{
void ComplexDelayLine::resize (long long numSamples)
{
    samples.assign (static_cast<size_t> (std::max (numSamples, 0LL)), {});
    position = 0;
}

void ComplexDelayLine::clear() noexcept
{
    std::fill (samples.begin(), samples.end(), std::complex<float>{});
    position = 0;
}
} // namespace velto
