#pragma once

#include "engine/FirBandTarget.h"
#include "engine/SharedFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace velto
{
/** The linear-phase FIR engine of quality 0: four 8193-tap kernels forming a 2x2 channel
    matrix, applied at the host rate by uniformly partitioned overlap-save convolution in
    1024-sample hops (nine partitions, 2048-point transforms). Latency 5120 samples: 4096 of
    kernel delay and 1024 of hop buffering. Kernels are designed with 16384-point transforms.

    It designs its kernels from a response callback in bounded steps while audio flows,
    commits them whole and glides to them hop by hop, crossfading each hop's output. It also
    delays the dynamic gains baked into each design in step with the audio and publishes
    them as band reductions.

    Large (several MB): the owner keeps it on the heap. Audio thread only after prepare().
*/
class SingleRateLinearPhaseEngine
{
public:
    static constexpr int32_t fftOrder = 14;
    static constexpr int32_t fftSize = 1 << fftOrder;
    static constexpr int32_t kernelLength = 8193;
    static constexpr int32_t numBins = fftSize / 2 + 1;
    static constexpr int32_t hopSize = 1024;
    static constexpr int32_t partitionFftOrder = 11;
    static constexpr int32_t partitionFftSize = 1 << partitionFftOrder;
    static constexpr int32_t partitionBins = partitionFftSize / 2 + 1;
    static constexpr int32_t numPartitions = (kernelLength + hopSize - 1) / hopSize;
    static constexpr int32_t latency = 5120;
    static constexpr int32_t numBandGains = 24;

    SingleRateLinearPhaseEngine() = default;

    /** Sizes and clears everything for the given ProcessSpec; the output is silence until a commit. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** A flat (identity) design built and committed in one call. */
    void redesignAll (double newSampleRate) noexcept;

    void beginRedesign (FirResponseCallback newCallback, void* newUserData, double newSampleRate) noexcept;
    bool isBusy() const noexcept { return busy; }

    void setDynamicGain (int32_t index, float gainDb) noexcept;
    float getBandReduction (int32_t index) const noexcept;

    /** One design step when designBudget is not 0 (negative: the buffer's length), unless
        this call completes a hop; then the audio, in place. */
    void process (juce::AudioBuffer<float>& buffer, int32_t designBudget) noexcept;

    /** Clears the audio state and abandons a running job; kernels and gains stay. */
    void reset() noexcept;

    /** Makes the buffers that only jobs above 48 kHz write resident without changing them;
        for a thread other than the audio thread, once linear phase is chosen, never
        concurrent with prepare(). */
    void populate() const noexcept;

private:
    using Spectrum = std::array<float, 2 * fftSize>;

    /** A kernel's or an input's partition spectra, each partition stored as its real parts
        then its imaginary parts so the products vectorise. */
    using PartitionSpectra = std::array<float, 2 * partitionBins * numPartitions>;

    struct InputRecord
    {
        // The previous hop, then the samples of the hop being gathered.
        std::vector<float> history;
        PartitionSpectra spectra{};
        int32_t pending = 0;
    };

    struct OutputRing
    {
        std::vector<float> ring;
        int32_t available = 0;
        int32_t readPos = 0;
        int32_t writePos = 0;
        int32_t mask = 0;
    };

    using BandGains = std::array<float, numBandGains>;

    void redesignStep (int32_t budget) noexcept;
    void buildKernel (int32_t m) noexcept;
    void makeImpulse (int32_t m) noexcept;
    void makeImpulseHalf (int32_t m, int32_t parity) noexcept;
    void fillDesignSpectrum (int32_t m) noexcept;
    void transformImpulse (int32_t m) noexcept;
    void commitKernels() noexcept;
    bool glideSpectrum (size_t m) noexcept;
    void glideDisplayGains() noexcept;
    void applyGlide() noexcept;
    void accumulateOlderPartitions (const std::array<float*, 4>& kernels, const bool* zero, int32_t out,
                                    int32_t channels, float* result) const noexcept;
    void addNewestPartition (int32_t out, int32_t channels, float* accumulated) const noexcept;
    void inverseTransform (const float* accumulated, float* result) noexcept;
    bool advanceHopWork (int32_t channels) noexcept;
    void runHop (int32_t channels) noexcept;
    void clearAudioState() noexcept;

    std::array<InputRecord, 2> inputs;
    std::array<OutputRing, 2> outputs;
    FftPointer fft;
    FftPointer partitionFft;
    FftPointer halfFft;
    std::array<float, 2 * (fftSize / 4 + 1)> oddTwiddles{};
    Spectrum designBuffer{};
    std::array<float, kernelLength> impulse{};
    // The kernel sets, reached through pointers so a commit or a glide step trades whole sets
    // instead of copying them.
    std::array<PartitionSpectra, 16> kernelStore{};
    std::array<float*, 4> currentKernels{};
    std::array<float*, 4> glidedKernels{};
    std::array<float*, 4> targetKernels{};
    std::array<float*, 4> designedKernels{};
    bool designedZero[4]{true, true, true, true};
    int32_t spectrumIndex = 0;
    // Input spectra written since the audio state was last cleared; older slots count as
    // silence, so clearing on the audio thread need not touch them.
    int32_t filledPartitions = 0;
    std::array<std::array<float, numBins>, 4> magnitudes{};
    std::array<float, kernelLength> window{};
    FirResponseCallback callback = nullptr;
    void* userData = nullptr;
    double jobSampleRate = 44100.0;
    int32_t jobBin = 0;
    int32_t jobKernel = 0;
    int32_t jobImpulseHalves = 0;
    bool busy = false;
    BandGains bakedGainDb{};
    BandGains committedGainDb{};
    BandGains displayGainDb{};
    std::array<std::atomic<float>, numBandGains> publishedReduction{};
    std::vector<BandGains> displayRing;
    std::array<float, 2 * partitionBins> accumulator{};

    // The coming hop's work that needs no input past the last hop: the older partitions'
    // products with the current kernels and with the glided ones, and the glide step itself.
    // Calls that do not complete the hop take one piece each, so the hop carries little more
    // than the newest partition. Stages: the old products, the four kernels' glide steps, the
    // fresh products; 6 is all done. A commit or a reset starts it over.
    struct HopWork
    {
        int32_t stage = 0;
        int32_t channels = 0;
        bool crossfade = false;
    };

    HopWork hopWork;
    std::array<std::array<float, 2 * partitionBins>, 2> olderOld{};
    std::array<std::array<float, 2 * partitionBins>, 2> olderFresh{};
    bool glided[4]{};
    bool glidedZero[4]{};
    bool glidedSettled[4]{};
    int32_t glidedSteps = 0;
    BandGains glidedDisplayGainDb{};
    std::array<std::array<float, hopSize>, 2> oldOutput{};
    std::array<std::array<float, hopSize>, 2> freshOutput{};
    double sampleRate = 44100.0;
    int32_t numChannels = 2;
    int32_t maxBlockSize = 512;
    bool active = false;
    bool hasTarget[4]{};
    bool primed[4]{};
    bool settled[4]{};
    int32_t glideSteps = 0;
    // Kernels that are all zero (the cross entries of a stereo-linked design) are skipped.
    bool currentZero[4]{true, true, true, true};
    bool targetZero[4]{true, true, true, true};
};

/** The modified Bessel function of the first kind, order 0, by its power series. */
float besselI0 (float x) noexcept;
} // namespace velto
