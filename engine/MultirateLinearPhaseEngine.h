#pragma once

#include "engine/ComplexDelayLine.h"
#include "engine/DetectorInputDelay.h"
#include "engine/FirBandTarget.h"
#include "engine/HalfbandInterpolator.h"
#include "engine/HalfbandResampler.h"
#include "engine/PartitionedConvolver.h"
#include "engine/SharedFft.h"
#include "engine/ZeroedArray.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace velto
{
/** The FIR length of an octave stage: 1025 at quality 0, else 8193 for the last (lowest)
    stage and 4097 for the others. */
int32_t firLengthForStage (int32_t quality, bool isLast) noexcept;

/** 1 below 0.12 x rate, 0 above 0.20 x rate, a raised cosine between: the share of the band
    around f that a stage running at rate hands down to the next stage. */
float stageCrossoverWeight (double f, double rate) noexcept;

/** One octave stage of the multirate engine, running at fs / decimation. */
struct MultirateStage
{
    double sampleRate = 48000.0;
    int32_t decimation = 1;
    int32_t firLength = 1025;
    int32_t fftSize = 4096;
    bool isLast = false;
    // The whole design transform, for sizes that are not split in halves.
    FftPointer fft;
    ZeroedArray<float> fftBuffer;
    // The largest design transform runs as two of half the size over two design steps, the
    // even and the odd samples; the odd half's spectrum turns by these (cos, sin) pairs.
    FftPointer halfFft;
    std::vector<float> oddTwiddles;
    std::vector<float> taper;
    std::array<ZeroedArray<float>, 4> bins;
    std::array<ZeroedArray<float>, 4> taps;
    std::unique_ptr<PartitionedConvolver> convolver;
    ComplexDelayLine alignDelay;
    HalfbandResampler downFilter;
    HalfbandInterpolator upFilter;
    int32_t phase = 0;
};

/** The FIR engine of linear-phase qualities 1 and 2. The spectrum is split into octave
    stages joined by half-band resamplers; each stage's 2x2 FIR realises the target's
    deviation from unity within its band, and a delayed copy of the input supplies the unity,
    so a flat response passes the input delayed by exactly the latency.

    Designs advance one bounded step per 64-sample grid point and are committed to every
    stage at once; the convolvers then glide to them. Audio thread only after build().
*/
class MultirateLinearPhaseEngine
{
public:
    static constexpr int32_t numBandGains = 24;

    MultirateLinearPhaseEngine();
    ~MultirateLinearPhaseEngine();

    /** A fresh state for the rate and quality (clamped to 0..2); allocates. */
    void build (double sampleRate, int32_t quality);

    /** Clears all signal state and abandons a running job; the kernels stay. */
    void reset() noexcept;

    /** One design step first when designStep is set, then the chunk in place. */
    void process (juce::AudioBuffer<float>& chunk, bool designStep) noexcept;

    bool isBusy() const noexcept;
    void beginRedesign (FirResponseCallback callback, void* userData) noexcept;
    void setBakedReduction (int32_t index, float gainDb) noexcept;
    float getBandReduction (int32_t index) const noexcept;
    int32_t getLatency() const noexcept;

    /** The grid points a whole design job takes. */
    int32_t getDesignSteps() const noexcept;

    /** The detectors' input delay: the latency less one design job, so a change they trigger
        lands on the audio that caused it. Sized by build(), cleared by reset(). */
    DetectorInputDelay& getDetectorInputDelay() noexcept;

    /** Make what the engine is about to write for the first time resident without changing
        it, so that the audio thread does not take the page faults. For a thread other than
        the audio thread, once the engine's mode is chosen; never concurrent with build().

        populate() takes the design buffers, transform buffers, kernel sets and input spectra
        step by step from 0, in the order a job and the glide after it write them, each step a
        few hundred kilobytes; true while steps remain. populateLines() takes share from..to
        of total of the delay lines, which their write heads all cross in the same time. */
    bool populate (int32_t step) const noexcept;
    void populateLines (size_t from, size_t to, size_t total) const noexcept;
    size_t getLineBytes() const noexcept;

    int32_t getNumStages() const noexcept;
    const MultirateStage& getStage (int32_t index) const noexcept;

private:
    struct State;

    static constexpr int32_t maxChunk = 64;

    void designStep() noexcept;
    void processStage (size_t depth, const std::complex<float>* x, std::complex<float>* y,
                       int32_t n) noexcept;

    std::unique_ptr<State> state;
};
} // namespace velto
