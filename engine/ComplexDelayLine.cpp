#include "engine/ComplexDelayLine.h"

#include <algorithm>

namespace velto
{
void ComplexDelayLine::resize (long long numSamples)
{
    samples.resize (static_cast<size_t> (std::max (numSamples, 0LL)));
    position = 0;
    stale = 0;
}

void ComplexDelayLine::clear() noexcept
{
    position = 0;
    stale = samples.size();
}
} // namespace velto
