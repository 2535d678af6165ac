#include "engine/SharedFft.h"

#include <mutex>

namespace velto
{
namespace
{
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

void FftDeleter::operator() (juce::dsp::FFT* fft) const
{
    const std::scoped_lock lock (plannerMutex());
    std::default_delete<juce::dsp::FFT>() (fft);
}

FftPointer makeFft (int order)
{
    const std::scoped_lock lock (plannerMutex());
    return FftPointer (std::make_unique<juce::dsp::FFT> (order).release());
}
} // namespace velto
