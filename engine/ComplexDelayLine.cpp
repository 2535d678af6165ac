#include "engine/ComplexDelayLine.h"

#include <algorithm>

namespace velto
{
void ComplexDelayLine::resize (long long numSamples)
{
    samples.resize (static_cast<size_t> (std::max (numSamples, 0LL)));
    // The block after a clear starts every line of an engine at its first sample: that page
    // is made resident here rather than faulting in on the audio thread with all the others.
    samples.touch (0, 1);
    position = 0;
    stale = samples.size();
}

void ComplexDelayLine::clear() noexcept
{
    position = 0;
    stale = samples.size();
}
} // namespace velto
