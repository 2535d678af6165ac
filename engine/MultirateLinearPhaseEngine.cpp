#include "engine/MultirateLinearPhaseEngine.h"

#include "engine/MultirateLatency.h"

#include <algorithm>
#include <cmath>

namespace velto
{
namespace
{
constexpr int32_t slice = 512;

// Above this rate a grid step is shorter than a step's work at full slices: the slices shrink
// with the rate, so a step's time stays the same and the job's length in seconds barely moves.
constexpr double fullSliceRate = 48000.0;

int32_t sliceForRate (double sampleRate) noexcept
{
    return sampleRate > fullSliceRate
               ? std::max (1, static_cast<int32_t> (static_cast<double> (slice) * fullSliceRate / sampleRate))
               : slice;
}
constexpr int32_t partitionsPerStep = 8;

// Design transforms above this size are split in two halves, each in its own design step.
constexpr int32_t largestWholeTransform = 8192;

// The samples of a real, even spectrum's inverse transform that the taps read: 0..z and their
// mirror images N - z..N - 1. Even samples come from the first half-size transform, odd ones
// from the second; both use the 1/N scale of the whole transform.
void storeHalf (const float* half, float* buffer, int32_t n, int32_t z, int32_t parity) noexcept
{
    const auto scale = 1.0f / static_cast<float> (n);

    for (auto i = parity; i <= z; i += 2)
        buffer[i] = half[i / 2] * scale;

    for (auto i = n - z + ((n - z) % 2 != parity ? 1 : 0); i < n; i += 2)
        buffer[i] = half[i / 2] * scale;
}

// Writes bins 0..N/4 of the half-size transform of the even (parity 0) or odd (parity 1)
// samples: X[k] + X[N/2 - k], or (X[k] - X[N/2 - k]) turned by e^(2 pi i k / N).
void halfSpectrum (const float* x, const float* twiddles, float* bins, int32_t n, int32_t parity) noexcept
{
    const auto half = n / 2;

    for (int32_t k = 0; k <= half / 2; ++k)
    {
        const auto a = x[k];
        const auto b = x[half - k];

        if (parity == 0)
        {
            bins[2 * k] = a + b;
            bins[2 * k + 1] = 0.0f;
        }
        else
        {
            const auto d = a - b;
            bins[2 * k] = d * twiddles[2 * k];
            bins[2 * k + 1] = d * twiddles[2 * k + 1];
        }
    }

    bins[1] = 0.0f;
    bins[half + 1] = 0.0f;
}
constexpr float identity[4]{1.0f, 0.0f, 0.0f, 1.0f};

// The steps after a stage's sampling write its transform buffers whole, each in one step; the
// first job after preparation would fault all their pages in those steps. Each sampling step
// rewrites its share of them instead, from..to of total bins.
void rewriteShareOfTransformBuffers (MultirateStage& stage, int32_t from, int32_t to, int32_t total) noexcept
{
    const auto share = [&] (ZeroedArray<float>& buffer, size_t begin, size_t end)
    {
        const auto length = end - begin;
        buffer.touch (begin + length * static_cast<size_t> (from) / static_cast<size_t> (total),
                      begin + length * static_cast<size_t> (to) / static_cast<size_t> (total));
    };

    if (auto* fft = stage.halfFft != nullptr ? stage.halfFft.get() : stage.fft.get())
        fft->touchShare (from, to, total);

    // Only the taps' samples of the buffer are written: both ends.
    const auto n = static_cast<size_t> (stage.fftSize);
    const auto z = static_cast<size_t> ((stage.firLength - 1) / 2);
    share (stage.fftBuffer, 0, z + 1);
    share (stage.fftBuffer, n - z, n);
}

int32_t orderOfPowerOfTwoAbove (int32_t x) noexcept
{
    int32_t order = 0;
    while ((1 << order) <= x)
        ++order;
    return order;
}

int32_t stageDesignSteps (const MultirateStage& stage, int32_t binsPerStep) noexcept
{
    const auto samplingSteps = (stage.fftSize / 2 + 1 + binsPerStep - 1) / binsPerStep;
    const auto loadingSteps =
        (stage.convolver->getNumPartitions() + partitionsPerStep - 1) / partitionsPerStep;
    return samplingSteps + 4 * (1 + loadingSteps);
}
} // namespace

struct MultirateLinearPhaseEngine::State
{
    double sampleRate = 48000.0;
    int32_t quality = 0;
    int32_t latency = 0;
    std::vector<std::unique_ptr<MultirateStage>> stages;
    ComplexDelayLine dryDelay;
    FirResponseCallback callback = nullptr;
    void* userData = nullptr;
    int32_t jobStage = 0;
    int32_t jobBin = 0;
    int32_t jobEntry = 0;
    int32_t jobPartition = -1;
    int32_t jobHalf = 0;
    bool busy = false;
    std::array<float, numBandGains> bakedGainDb{};
    std::array<float, numBandGains> smoothedGainDb{};
    std::array<float, numBandGains> committedGainDb{};
    std::array<std::atomic<float>, numBandGains> publishedReduction{};
    int32_t designSteps = 0;
    int32_t binsPerStep = slice;
    DetectorInputDelay detectorDelay;
};

int32_t firLengthForStage (int32_t quality, bool isLast) noexcept
{
    if (quality == 0)
        return 1025;

    return isLast ? 8193 : 4097;
}

float stageCrossoverWeight (double f, double rate) noexcept
{
    const auto t = std::clamp ((f / rate - 0.12) / 0.08, 0.0, 1.0);
    return static_cast<float> (0.5 + 0.5 * std::cos (3.14159265358979323846 * t));
}

MultirateLinearPhaseEngine::MultirateLinearPhaseEngine() : state (std::make_unique<State>()) {}

MultirateLinearPhaseEngine::~MultirateLinearPhaseEngine() = default;

void MultirateLinearPhaseEngine::build (double sampleRate, int32_t quality)
{
    // The shared table is made on first use; make sure that is here, not on the audio thread.
    halfbandCoefficients();

    state = std::make_unique<State>();
    auto& s = *state;
    s.sampleRate = sampleRate;
    s.quality = std::clamp (quality, 0, 2);
    s.binsPerStep = sliceForRate (sampleRate);

    const auto depth = countOctaveSteps (sampleRate, s.quality);
    s.latency = (s.quality == 0 ? 670 : 4254) * (1 << depth) - 94;

    for (int32_t e = 0; e <= depth; ++e)
    {
        auto stage = std::make_unique<MultirateStage>();
        stage->decimation = 1 << e;
        stage->sampleRate = sampleRate / stage->decimation;
        stage->isLast = e == depth;
        stage->firLength = firLengthForStage (s.quality, stage->isLast);

        const auto order = orderOfPowerOfTwoAbove (4 * stage->firLength - 5);
        stage->fftSize = 1 << order;
        // Scratch and design storage of an engine that may never run: written only by a job.
        stage->fftBuffer.resize (static_cast<size_t> (2 * stage->fftSize));

        if (stage->fftSize <= largestWholeTransform)
        {
            stage->fft = makeFft (order);
        }
        else
        {
            stage->halfFft = makeFft (order - 1);
            const auto quarter = stage->fftSize / 4;
            stage->oddTwiddles.resize (static_cast<size_t> (2 * (quarter + 1)));

            for (int32_t k = 0; k <= quarter; ++k)
            {
                const auto angle = 2.0 * 3.14159265358979323846 * k / stage->fftSize;
                stage->oddTwiddles[static_cast<size_t> (2 * k)] = static_cast<float> (std::cos (angle));
                stage->oddTwiddles[static_cast<size_t> (2 * k + 1)] = static_cast<float> (std::sin (angle));
            }
        }

        for (auto& entry : stage->bins)
            entry.resize (static_cast<size_t> (stage->fftSize / 2 + 1));

        for (auto& entry : stage->taps)
            entry.resize (static_cast<size_t> (stage->firLength));

        const auto z = (stage->firLength - 1) / 2;
        stage->taper.resize (static_cast<size_t> (stage->firLength));

        for (int32_t i = 0; i < stage->firLength; ++i)
        {
            const auto r = std::abs (static_cast<double> (i - z)) / z;
            stage->taper[static_cast<size_t> (i)] =
                r <= 0.8
                    ? 1.0f
                    : static_cast<float> (0.5 + 0.5 * std::cos ((r - 0.8) * 3.14159265358979323846 / 0.2));
        }

        stage->convolver = std::make_unique<PartitionedConvolver>();
        // Stage e's blocks end every 64 * 2^e host samples. Starting the lower stages half a
        // block in puts each 64-sample grid chunk's block work on stage 0 and at most one
        // other stage, instead of on all of them every 4096 samples.
        stage->convolver->prepare (stage->firLength, stage->sampleRate,
                                   e == 0 ? 0 : PartitionedConvolver::blockSize / 2);

        const auto alignment =
            stage->isLast
                ? 0
                : std::max (0, (s.latency - 94 * stage->decimation + 94) / stage->decimation - z - 64);
        stage->alignDelay.resize (alignment);

        s.designSteps += stageDesignSteps (*stage, s.binsPerStep);
        s.stages.push_back (std::move (stage));
    }

    s.dryDelay.resize (s.latency);
    s.detectorDelay.prepare (s.latency - s.designSteps * PartitionedConvolver::blockSize);

    // A job starts on the first stage, possibly in the very block that switches to this
    // engine, and writes its design buffers within the next few blocks: resident now, before
    // the prefetching thread can get to them.
    if (!s.stages.empty())
    {
        auto& first = *s.stages.front();

        for (auto* set : {&first.bins, &first.taps})
            for (auto& entry : *set)
                entry.touch (0, entry.size());

        for (auto* fft : {first.fft.get(), first.halfFft.get()})
            if (fft != nullptr)
                fft->touchShare (0, 1, 1);

        const auto n = static_cast<size_t> (first.fftSize);
        const auto z = static_cast<size_t> ((first.firLength - 1) / 2);
        first.fftBuffer.touch (0, z + 1);
        first.fftBuffer.touch (n - z, n);
    }
}

void MultirateLinearPhaseEngine::reset() noexcept
{
    auto& s = *state;
    s.dryDelay.clear();
    s.detectorDelay.clear();
    s.busy = false;

    for (auto& stage : s.stages)
    {
        stage->alignDelay.clear();
        stage->convolver->reset();
        stage->downFilter.reset();
        stage->upFilter.reset();
        stage->phase = 0;
    }

    s.bakedGainDb.fill (0.0f);
    s.smoothedGainDb.fill (0.0f);
    s.committedGainDb.fill (0.0f);

    for (auto& reduction : s.publishedReduction)
        reduction.exchange (0.0f);
}

bool MultirateLinearPhaseEngine::isBusy() const noexcept
{
    return state->busy;
}

void MultirateLinearPhaseEngine::beginRedesign (FirResponseCallback callback, void* userData) noexcept
{
    auto& s = *state;
    s.callback = callback;
    s.userData = userData;
    s.jobStage = 0;
    s.jobBin = 0;
    s.jobEntry = 0;
    s.jobPartition = -1;
    s.jobHalf = 0;
    s.busy = true;
}

void MultirateLinearPhaseEngine::setBakedReduction (int32_t index, float gainDb) noexcept
{
    if (index >= 0 && index < numBandGains)
        state->bakedGainDb[static_cast<size_t> (index)] = gainDb;
}

float MultirateLinearPhaseEngine::getBandReduction (int32_t index) const noexcept
{
    if (index < 0 || index >= numBandGains)
        return 0.0f;

    return state->publishedReduction[static_cast<size_t> (index)].load (std::memory_order_relaxed);
}

int32_t MultirateLinearPhaseEngine::getLatency() const noexcept
{
    return state->latency;
}

int32_t MultirateLinearPhaseEngine::getDesignSteps() const noexcept
{
    return state->designSteps;
}

DetectorInputDelay& MultirateLinearPhaseEngine::getDetectorInputDelay() noexcept
{
    return state->detectorDelay;
}

bool MultirateLinearPhaseEngine::populate (int32_t step) const noexcept
{
    const auto& s = *state;
    const auto numStages = static_cast<int32_t> (s.stages.size());

    // Step k takes stage k's design and kernel sets: a job runs through the stages in order
    // from the switch on, and prewrites the running kernels it will glide as it loads each
    // partition. Every convolver writes its input spectra from the switch on as well, a little
    // at a time: step 0 takes all of them.
    if (step < 0 || step >= numStages)
        return false;

    if (step == 0)
        for (const auto& stage : s.stages)
            stage->convolver->populateSpectra();

    const auto& stage = *s.stages[static_cast<size_t> (step)];
    stage.convolver->populateStaging();
    stage.convolver->populateRunning();

    for (const auto* fft : {stage.fft.get(), stage.halfFft.get()})
        if (fft != nullptr)
            fft->populate();

    // Only the taps' samples of the design buffer are written: both ends.
    const auto n = static_cast<size_t> (stage.fftSize);
    const auto z = static_cast<size_t> ((stage.firLength - 1) / 2);
    stage.fftBuffer.populate (0, z + 1);
    stage.fftBuffer.populate (n - z, n);

    for (const auto* set : {&stage.bins, &stage.taps})
        for (const auto& entry : *set)
            entry.populate (0, entry.size());

    return step + 1 < numStages;
}

void MultirateLinearPhaseEngine::populateLines (size_t from, size_t to, size_t total) const noexcept
{
    const auto& s = *state;
    s.dryDelay.populateShare (from, to, total);
    s.detectorDelay.populateShare (from, to, total);

    for (const auto& stage : s.stages)
        stage->alignDelay.populateShare (from, to, total);
}

size_t MultirateLinearPhaseEngine::getLineBytes() const noexcept
{
    const auto& s = *state;
    auto bytes = s.dryDelay.size() * sizeof (std::complex<float>);
    bytes += 4 * static_cast<size_t> (std::max (0, s.detectorDelay.getDelay())) * sizeof (float);

    for (const auto& stage : s.stages)
        bytes += stage->alignDelay.size() * sizeof (std::complex<float>);

    return bytes;
}

int32_t MultirateLinearPhaseEngine::getNumStages() const noexcept
{
    return static_cast<int32_t> (state->stages.size());
}

const MultirateStage& MultirateLinearPhaseEngine::getStage (int32_t index) const noexcept
{
    return *state->stages[static_cast<size_t> (index)];
}

void MultirateLinearPhaseEngine::designStep() noexcept
{
    auto& s = *state;

    if (!s.busy || s.stages.empty())
        return;

    auto& stage = *s.stages[static_cast<size_t> (s.jobStage)];
    const auto n = stage.fftSize;
    const auto half = n / 2;
    const auto z = (stage.firLength - 1) / 2;

    if (s.jobBin <= half)
    {
        const auto end = std::min (s.jobBin + s.binsPerStep, half + 1);

        for (auto b = s.jobBin; b < end; ++b)
        {
            const auto f = static_cast<double> (b) * stage.sampleRate / n;
            const auto upper = s.jobStage == 0 ? 1.0f : stageCrossoverWeight (f, 2.0 * stage.sampleRate);
            const auto lower = stage.isLast ? 0.0f : stageCrossoverWeight (f, stage.sampleRate);
            const auto w = upper - lower;
            float gains[4]{};

            if (w > 0.0f && s.callback != nullptr)
                s.callback (static_cast<float> (f), s.sampleRate, gains, s.userData);

            for (size_t m = 0; m < 4; ++m)
            {
                const auto v = (gains[m] - identity[m]) * w;
                stage.bins[m][static_cast<size_t> (b)] =
                    std::isfinite (v) ? std::clamp (v, -1.0e12f, 1.0e12f) : 0.0f;
            }
        }

        rewriteShareOfTransformBuffers (stage, s.jobBin, end, half + 1);

        s.jobBin = end;
        return;
    }

    const auto entry = static_cast<size_t> (s.jobEntry);

    if (s.jobPartition < 0)
    {
        auto& buffer = stage.fftBuffer;

        if (stage.halfFft != nullptr)
        {
            // The even samples in this step; the odd ones, the taps and the first partitions
            // in the next, so the job keeps its number of steps.
            const auto parity = s.jobHalf;
            halfSpectrum (stage.bins[entry].data(), stage.oddTwiddles.data(),
                          stage.halfFft->getSpectrumBuffer(), n, parity);
            stage.halfFft->inverseUnscaled();
            storeHalf (stage.halfFft->getTimeBuffer(), buffer.data(), n, z, parity);
            s.jobHalf = 1 - parity;

            if (parity == 0)
                return;
        }
        else
        {
            std::fill (buffer.begin(), buffer.end(), 0.0f);

            for (int32_t b = 0; b <= half; ++b)
                buffer[static_cast<size_t> (2 * b)] = stage.bins[entry][static_cast<size_t> (b)];

            stage.fft->performRealOnlyInverseTransform (buffer.data());
        }

        for (int32_t i = 0; i < stage.firLength; ++i)
        {
            const auto k = std::abs (i - z);
            const auto mirrored = buffer[static_cast<size_t> ((n - k) % n)] + buffer[static_cast<size_t> (k)];
            stage.taps[entry][static_cast<size_t> (i)] =
                0.5f * mirrored * stage.taper[static_cast<size_t> (i)];
        }

        s.jobPartition = 0;

        if (stage.halfFft == nullptr)
            return;
    }

    auto& convolver = *stage.convolver;

    for (int32_t loaded = 0; s.jobPartition < convolver.getNumPartitions() && loaded < partitionsPerStep;
         ++loaded)
        convolver.loadKernel (s.jobEntry, s.jobPartition++, stage.taps[entry]);

    if (s.jobPartition < convolver.getNumPartitions())
        return;

    s.jobPartition = -1;

    if (++s.jobEntry < 4)
        return;

    s.jobEntry = 0;
    s.jobBin = 0;

    if (++s.jobStage < static_cast<int32_t> (s.stages.size()))
        return;

    for (auto& each : s.stages)
        each->convolver->commitKernel();

    s.jobStage = 0;
    s.busy = false;
    s.committedGainDb = s.bakedGainDb;
}

void MultirateLinearPhaseEngine::processStage (size_t depth, const std::complex<float>* x,
                                               std::complex<float>* y, int32_t n) noexcept
{
    // Stage by stage over the chunk rather than sample by sample through every stage: no
    // stage feeds back, so each sees the same samples in the same order either way.
    auto& stage = *state->stages[depth];
    stage.convolver->process (stage.alignDelay, x, y, n);

    if (stage.isLast)
        return;

    std::complex<float> lower[maxChunk];
    std::complex<float> lowerOutput[maxChunk];
    const auto firstPhase = stage.phase;
    auto count = 0;

    // The down filter's output is only used on the samples the next stage runs on.
    for (int32_t i = 0; i < n; ++i)
    {
        if (stage.phase == 0)
            lower[count++] = stage.downFilter.process (x[i]);
        else
            stage.downFilter.push (x[i]);

        stage.phase ^= 1;
    }

    if (count > 0)
        processStage (depth + 1, lower, lowerOutput, count);

    for (int32_t k = 0; k < count; ++k)
        lowerOutput[k] *= 2.0f;

    stage.upFilter.process (lowerOutput, count, firstPhase, y, n);
}

void MultirateLinearPhaseEngine::process (juce::AudioBuffer<float>& chunk, bool designStepDue) noexcept
{
    auto& s = *state;

    if (designStepDue)
        designStep();

    const auto n = chunk.getNumSamples();
    const auto channels = chunk.getNumChannels();

    if (n <= 0 || channels <= 0 || s.stages.empty())
        return;

    auto* left = chunk.getWritePointer (0);
    auto* right = channels > 1 ? chunk.getWritePointer (1) : nullptr;

    for (int32_t start = 0; start < n; start += maxChunk)
    {
        const auto length = std::min (maxChunk, n - start);
        std::complex<float> x[maxChunk];
        std::complex<float> y[maxChunk];

        for (int32_t i = 0; i < length; ++i)
            x[i] = {left[start + i], right != nullptr ? right[start + i] : 0.0f};

        processStage (0, x, y, length);

        for (int32_t i = 0; i < length; ++i)
        {
            const auto dry = s.dryDelay.push (x[i]);
            left[start + i] = dry.real() + y[i].real();

            if (right != nullptr)
                right[start + i] = dry.imag() + y[i].imag();
        }
    }

    const auto a = static_cast<float> (1.0 - std::exp (-static_cast<double> (n) / (0.03 * s.sampleRate)));

    for (size_t k = 0; k < static_cast<size_t> (numBandGains); ++k)
    {
        s.smoothedGainDb[k] += (s.committedGainDb[k] - s.smoothedGainDb[k]) * a;
        s.publishedReduction[k].store (-s.smoothedGainDb[k], std::memory_order_relaxed);
    }
}
} // namespace velto
