#pragma once

#include "engine/ZeroedArray.h"

#include <cstdint>
#include <memory>

namespace velto
{
/** A real transform of 2^order points on FFTW, with the layout and scale of JUCE's real-only
    transforms: the forward transform writes bins 0..N/2 as interleaved (re, im) pairs at the
    front of the buffer; the inverse reads them and returns the N samples scaled by 1/N.

    JUCE plans its FFTW transforms for unaligned data, which rules out FFTW's vector code.
    This one plans for its own aligned buffers and copies through them, so every instance
    computes the same way whatever the alignment of the caller's memory. Each instance is for
    one thread at a time; none of its transforms allocates. */
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    /** In place on data (N samples in, N + 2 floats out; 2N floats with the negative
        frequencies, which are then filled in as conjugates). */
    void performRealOnlyForwardTransform (float* data, bool ignoreNegativeFrequencies = false) noexcept;

    /** In place on data: bins 0..N/2 in, N samples out. */
    void performRealOnlyInverseTransform (float* data) noexcept;

    /** The aligned buffers, for callers that can work in them without the copies: forward
        reads getTimeBuffer() (N samples) and writes getSpectrumBuffer() (N + 2 floats);
        inverse reads the spectrum buffer (it is overwritten) and writes the time buffer,
        unscaled. */
    float* getTimeBuffer() noexcept { return time.data(); }
    float* getSpectrumBuffer() noexcept { return spectrum.data(); }
    void forward() noexcept;
    void inverseUnscaled() noexcept;

    /** Makes share from..to of total of the buffers' pages resident (see ZeroedArray::touch),
        so a first transform that would fault them all in one call finds them ready. */
    void touchShare (int64_t from, int64_t to, int64_t total) noexcept;

    /** Makes both buffers resident without changing them, from any thread but the audio
        thread. */
    void populate() const noexcept
    {
        time.populate (0, time.size());
        spectrum.populate (0, spectrum.size());
    }

private:
    int size = 0;
    // Zeros that are not written until a transform runs, on 64-byte boundaries as the
    // transform library's vector code wants them.
    ZeroedArray<float> time;
    ZeroedArray<float> spectrum;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

/** Deletes a transform under the planner lock. */
struct FftDeleter
{
    void operator() (RealFft* fft) const;
};

using FftPointer = std::unique_ptr<RealFft, FftDeleter>;

/** Makes a transform of 2^order points. The transform library's planner is not thread-safe
    and several plug-in instances may be prepared at once on different threads, so every
    plan is made and destroyed under one process-wide lock. Never call it on the audio
    thread: planning allocates. */
FftPointer makeFft (int order);
} // namespace velto
