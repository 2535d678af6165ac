#pragma once

#include "engine/ComplexDelayLine.h"
#include "engine/SharedFft.h"
#include "engine/ZeroedArray.h"

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace velto
{
/** Filters a stereo pair, carried as one complex sample (real left, imaginary right), with a
    2x2 matrix of real FIR kernels by uniformly partitioned overlap-save convolution in
    64-sample partitions. Entry e = out * 2 + in.

    A design job loads new kernels into a staging set while the current set keeps running;
    a commit makes them the target, and each block then glides the current spectra towards
    it, crossfading the block's output from the old to the moved spectra.

    The output lags the input by one block: a kernel centred on tap m delays by m + 64.
    Audio thread only; nothing allocates after prepare().
*/
class PartitionedConvolver
{
public:
    static constexpr int32_t blockSize = 64;
    static constexpr int32_t numBins = blockSize + 1;

    PartitionedConvolver();

    /** Sizes every kernel set for kernelLength taps, all zero, and clears the signal. The
        sets and spectra are not written here: they become resident as a design and the audio
        reach them.
        blockPhase (0..63) is where in its block the first sample lands: it moves the block
        work to other samples without changing the delay, so owners can stagger several. */
    void prepare (int32_t kernelLength, double newSampleRate, int32_t blockPhase = 0);

    /** Clears the signal history; the kernels and the glide stay. */
    void reset() noexcept;

    std::complex<float> processSample (std::complex<float> x) noexcept;

    /** processSample() over n samples, each first passed through the delay line. */
    void process (ComplexDelayLine& inputDelay, const std::complex<float>* x, std::complex<float>* y,
                  int32_t n) noexcept;

    /** Transforms 64 taps of one kernel, from partition * 64, into the staging set; taps past
        the end of the vector count as zero. */
    void loadKernel (int32_t entry, int32_t partition, std::span<const float> taps) noexcept;

    /** Makes the staged kernels the target of the glide. */
    void commitKernel() noexcept;

    /** Make resident without changing them, for a thread other than the audio thread, ahead
        of it: the set a design loads into, the sets the glide after it writes, the input
        spectra. */
    void populateStaging() const noexcept;
    void populateRunning() const noexcept;
    void populateSpectra() const noexcept;

    int32_t getNumPartitions() const noexcept { return numPartitions; }
    bool isGliding() const noexcept { return gliding; }

private:
    /** One set of partition spectra per matrix entry, each partition stored as 65 real parts
        then 65 imaginary parts so the products vectorise. */
    using KernelSet = std::array<ZeroedArray<float>, 4>;

    void convolveOutput (int32_t out, float* result) noexcept;
    void glideKernels() noexcept;
    void storeSpectrum (float* destination) noexcept;
    void runBlock() noexcept;

    FftPointer fft;
    int32_t numPartitions = 0;
    int32_t spectrumIndex = 0;
    // Input spectra written since the last reset; older slots count as silence, so a reset
    // on the audio thread need not clear them.
    int32_t filledPartitions = 0;
    int32_t inputPos = 0;
    int32_t outputPos = 0;
    std::array<ZeroedArray<float>, 2> inputSpectra;
    KernelSet currentKernels;
    KernelSet targetKernels;
    KernelSet stagingKernels;
    // Per entry and partition, whether the staged or target spectrum has a non-zero value, so
    // a commit finds the zero entries without scanning every spectrum in one block.
    using PartitionFlags = std::array<std::vector<uint8_t>, 4>;
    PartitionFlags stagingNonZero;
    PartitionFlags targetNonZero;
    float previousInput[2][blockSize]{};
    float currentInput[2][blockSize]{};
    float outputBlock[2][blockSize]{};
    float oldOutput[2][blockSize]{};
    float accumulator[2 * numBins]{};
    float work[4 * blockSize]{};
    bool gliding = false;
    double sampleRate = 48000.0;
    float glideCoefficient = 0.0f;
    int32_t glideSteps = 0;
    int32_t maxGlideSteps = 1;
    int32_t startPhase = 0;
    // Entries whose current or target spectra are all zero add nothing and are skipped;
    // a stereo-linked design leaves both cross entries zero.
    bool currentZero[4]{true, true, true, true};
    bool targetZero[4]{true, true, true, true};
};
} // namespace velto
