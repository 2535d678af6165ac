#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace velto
{
/** Deletes a transform under the planner lock. */
struct FftDeleter
{
    void operator() (juce::dsp::FFT* fft) const;
};

using FftPointer = std::unique_ptr<juce::dsp::FFT, FftDeleter>;

/** Makes a transform of 2^order points. The transform library's planner is not thread-safe
    and several plug-in instances may be prepared at once on different threads, so every
    plan is made and destroyed under one process-wide lock. Never call it on the audio
    thread: planning allocates and measures. */
FftPointer makeFft (int order);
} // namespace velto
