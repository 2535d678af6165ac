/*
 * Filters one or two channels through a two-by-two matrix of linear-phase FIR kernels, using
 * partitioned overlap-save convolution. A design job samples the wanted magnitudes, turns each
 * into a windowed impulse and then into partition spectra, and commits all four kernels together.
 * From there the kernels in use glide towards the committed ones, one step per hop, with a
 * crossfade inside the hop. process() collects input until a hop is full, runs the hop and reads
 * the result from a ring; calls that complete no hop carry design steps or part of the next hop's
 * work. prepare() must come first, and the output is silent until a first commit.
 */
#include "engine/SingleRateLinearPhaseEngine.h"

#include "engine/ComplexProducts.h"

#include <algorithm>
#include <cmath>

namespace velto
{
namespace
{
constexpr int32_t hopSize = SingleRateLinearPhaseEngine::hopSize;
constexpr int32_t partitionBins = SingleRateLinearPhaseEngine::partitionBins;
// A partition's spectrum is stored as all its real parts followed by all its imaginary parts,
// unlike the interleaved pairs of the transforms, so every crossing between the two has to
// reorder.
constexpr int32_t partitionFloats = 2 * partitionBins;
constexpr int32_t kernelFloats = partitionFloats * SingleRateLinearPhaseEngine::numPartitions;
constexpr int32_t centre = (SingleRateLinearPhaseEngine::kernelLength - 1) / 2;

// A one-pole step stalls in float once it falls below half an ulp, so very loud bins may
// never get within the absolute bound; the relative bound and the step limit end the glide.
constexpr float absoluteSettle = 1.0e-5f;
constexpr float relativeSettle = 1.0e-6f;
// The part of the original distance that may be left when the step limit ends a glide.
constexpr double glideResidual = 1.0e-7;

int32_t nextPowerOfTwoAtLeast (int32_t x)
{
    int32_t size = 1;
    while (size < x)
        size <<= 1;
    return size;
}

// The share of the remaining distance covered per hop, for a time constant of 25 ms. A hop lasting
// 2.5 ms would give 1 - e^-0.1, about 0.095.
float glideCoefficient (double rate) noexcept
{
    return static_cast<float> (
        1.0 - std::exp (-static_cast<double> (SingleRateLinearPhaseEngine::hopSize) / (0.025 * rate)));
}

// The smallest n for which (1 - a)^n is at most glideResidual. With a = 0.095 from a 2.5 ms hop
// that is 16.12 / 0.1, rounded up to 162 steps, or about 0.4 s.
int32_t maxGlideSteps (float a) noexcept
{
    // Written as a negation so that NaN also ends here. The logarithms below cannot handle a = 0
    // or a = 1; one step then means going straight to the target.
    if (!(a > 0.0f && a < 1.0f))
        return 1;

    return std::max (1, static_cast<int32_t> (
                            std::ceil (std::log (glideResidual) / std::log (1.0 - static_cast<double> (a)))));
}
} // namespace

// Sums the power series of the modified Bessel function I0, getting each term from the one before.
// For x = 8, y is 16 and the terms start 1, 16, 64, 113.8; they shrink once k * k exceeds y, and
// the loop stops when they no longer matter to the sum.
float besselI0 (float x) noexcept
{
    const auto y = (x * 0.5f) * (x * 0.5f);
    float sum = 1.0f;
    float term = 1.0f;

    for (int k = 1; k < 60; ++k)
    {
        term *= y / static_cast<float> (k * k);
        sum += term;

        if (term < sum * 1.0e-12f)
            break;
    }

    return sum;
}

void SingleRateLinearPhaseEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // The kernel matrix has two inputs and two outputs, so further channels are not filtered;
    // process() clears them.
    numChannels = std::clamp (static_cast<int32_t> (spec.numChannels), 1, 2);
    maxBlockSize = std::max (1, static_cast<int32_t> (spec.maximumBlockSize));

    fft = makeFft (fftOrder);
    partitionFft = makeFft (partitionFftOrder);
    halfFft = makeFft (fftOrder - 1);

    // Factors e^(2 pi i k / N) for the odd half of the split inverse transform. Its half-size
    // spectrum ends at bin N/4, so no more are needed.
    for (int32_t k = 0; k <= fftSize / 4; ++k)
    {
        const auto angle = 2.0 * 3.14159265358979323846 * k / fftSize;
        oddTwiddles[static_cast<size_t> (2 * k)] = static_cast<float> (std::cos (angle));
        oddTwiddles[static_cast<size_t> (2 * k + 1)] = static_cast<float> (std::sin (angle));
    }

    // Unread output peaks at one hop plus one block, which this size covers. A power of two lets
    // the positions wrap with a mask.
    const auto ringSize = nextPowerOfTwoAtLeast (maxBlockSize + 2 * hopSize);

    // Room for the previous hop, the samples still waiting for a full hop (fewer than hopSize) and
    // one whole block on top.
    for (auto& input : inputs)
        input.history.assign (static_cast<size_t> (hopSize + maxBlockSize + hopSize), 0.0f);

    for (auto& output : outputs)
    {
        output.ring.assign (static_cast<size_t> (ringSize), 0.0f);
        output.mask = ringSize - 1;
    }

    displayRing.assign (static_cast<size_t> (ringSize), BandGains{});
    // Has to follow the allocations above, because it fills the first hop of each buffer.
    clearAudioState();

    bakedGainDb.fill (0.0f);
    committedGainDb.fill (0.0f);
    displayGainDb.fill (0.0f);
    busy = false;

    // A Kaiser window with beta 8: exactly 1 at the centre, falling to 1 / I0(8), about 0.0023,
    // where n reaches -1 or 1. The max keeps rounding from putting a negative number under the
    // square root.
    const auto edge = besselI0 (8.0f);
    for (int32_t i = 0; i < kernelLength; ++i)
    {
        const auto n = static_cast<float> (i - centre) / static_cast<float> (centre);
        const auto t = std::max (0.0f, 1.0f - n * n);
        window[static_cast<size_t> (i)] = besselI0 (8.0f * std::sqrt (t)) / edge;
    }

    // Kernel m leads from input m % 2 to output m / 2. The sixteen stores are dealt to four roles
    // here; later changes of role mostly swap these pointers, so no store belongs to a role for
    // good.
    for (size_t m = 0; m < 4; ++m)
    {
        currentKernels[m] = kernelStore[m].data();
        glidedKernels[m] = kernelStore[4 + m].data();
        targetKernels[m] = kernelStore[8 + m].data();
        designedKernels[m] = kernelStore[12 + m].data();
    }

    for (auto& spectrum : kernelStore)
        spectrum.fill (0.0f);

    // With primed false, the next commit puts its kernels to use at once instead of gliding up
    // from these zeros.
    for (int m = 0; m < 4; ++m)
    {
        hasTarget[m] = primed[m] = settled[m] = false;
        currentZero[m] = targetZero[m] = true;
    }

    active = false;
    glideSteps = 0;
}

void SingleRateLinearPhaseEngine::populate() const noexcept
{
    // The whole of both: a half-size transform runs in one design step.
    if (halfFft != nullptr)
        halfFft->populate();
}

// Leaves the kernels and any glide as they are. The old input spectra also stay in memory, but
// with filledPartitions at 0 no product reads a slot before a new hop has written it.
void SingleRateLinearPhaseEngine::clearAudioState() noexcept
{
    // Runs on the audio thread at mode and quality switches, so it touches only what is read
    // before it is written again: the previous hop, and the hop of silence the rings start with.
    for (auto& input : inputs)
    {
        std::fill (input.history.begin(), input.history.begin() + hopSize, 0.0f);
        input.pending = 0;
    }

    spectrumIndex = 0;
    filledPartitions = 0;
    // Products prepared for the coming hop came from the old input spectra, so they are dropped.
    hopWork.stage = 0;

    for (auto& output : outputs)
    {
        std::fill (output.ring.begin(), output.ring.begin() + hopSize, 0.0f);
        // The rings start one hop ahead because a hop's result exists only once all its input has
        // arrived. After that, available plus pending stays at hopSize between blocks, and this
        // sets the extra delay to one hop.
        output.available = hopSize;
        output.readPos = 0;
        output.writePos = hopSize;
    }

    std::fill (displayRing.begin(), displayRing.begin() + hopSize, BandGains{});

    for (auto& reduction : publishedReduction)
        reduction.exchange (0.0f);
}

// Designs a flat, unity-gain response in a single call, without the callback or the slicing, and
// drops any job under way. The first commit after prepare() takes effect directly; a later one
// glides.
void SingleRateLinearPhaseEngine::redesignAll (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    for (auto& entry : magnitudes)
        entry.fill (0.0f);

    // Entries 0 and 3 are the diagonal, each input to its own output; 1 and 2 are the cross paths
    // and stay at zero.
    magnitudes[0].fill (1.0f);
    magnitudes[3].fill (1.0f);

    for (int32_t m = 0; m < 4; ++m)
        buildKernel (m);

    commitKernels();
    busy = false;
}

// Only records the job; redesignStep() does the work. The callback is called over many later
// steps, so newUserData must stay valid until the job ends or is replaced. Starting again during a
// job restarts it at bin 0.
void SingleRateLinearPhaseEngine::beginRedesign (FirResponseCallback newCallback, void* newUserData,
                                                 double newSampleRate) noexcept
{
    callback = newCallback;
    userData = newUserData;
    jobSampleRate = newSampleRate;
    jobBin = 0;
    jobKernel = 0;
    jobImpulseHalves = 0;
    busy = true;
}

// The value has no effect until commitKernels() copies it as the gain that belongs to the new
// kernels.
void SingleRateLinearPhaseEngine::setDynamicGain (int32_t index, float gainDb) noexcept
{
    if (index >= 0 && index < numBandGains)
        bakedGainDb[static_cast<size_t> (index)] = gainDb;
}

// The stored values are negated gains, so a band at -6 dB reads as 6.
float SingleRateLinearPhaseEngine::getBandReduction (int32_t index) const noexcept
{
    if (index < 0 || index >= numBandGains)
        return 0.0f;

    return publishedReduction[static_cast<size_t> (index)].load (std::memory_order_relaxed);
}

// Does one slice of the job and returns: first bins are sampled, then kernels are built, and the
// step that finishes the fourth kernel commits them all. A larger budget means larger sampling
// slices, with 256 bins as the smallest full slice.
void SingleRateLinearPhaseEngine::redesignStep (int32_t budget) noexcept
{
    if (!busy)
        return;

    if (jobBin < numBins)
    {
        // Above 48 kHz a grid step is shorter than a step's work: the slices shrink with the
        // rate, so a step's time stays the same and the job's length in seconds barely moves.
        // There each kernel also takes three steps instead of one; the eight extra steps come
        // out of the sampling, so the job is no longer than before and stays within the hold-off.
        const auto fullCount = std::max (256, 8 * budget);
        auto count = fullCount;

        if (jobSampleRate > 48000.0)
        {
            count = std::max (1, static_cast<int32_t> (fullCount * 48000.0 / jobSampleRate));
            const auto samplingSteps = (numBins + count - 1) / count;

            // Redoes the sampling in eight fewer steps, rounding the slice up. With 8193 bins and
            // a count of 256 there would be 33 steps; 8217 / 25 gives slices of 328 bins and 25
            // steps. The test for more than 16 keeps the slice from doubling.
            if (samplingSteps > 16)
                count = (numBins + samplingSteps - 9) / (samplingSteps - 8);
        }

        const auto end = std::min (jobBin + count, numBins);

        // The half-size transform that follows writes its buffers whole in one step; each
        // sampling step first writes its share of them, so their pages do not all fault there.
        if (jobSampleRate > 48000.0)
            halfFft->touchShare (jobBin, end, numBins);

        for (auto i = jobBin; i < end; ++i)
        {
            // Bin 0 is asked for at 1 Hz, so the callback is not given a frequency of zero.
            const auto f = i == 0 ? 1.0f : static_cast<float> (i * jobSampleRate / fftSize);
            float gains[4]{};

            if (callback != nullptr)
                callback (f, jobSampleRate, gains, userData);

            // One NaN or infinity would spread through the inverse transform to every sample of
            // the kernel, so such a bin becomes silent instead. Without a callback all gains are
            // zero.
            for (size_t m = 0; m < 4; ++m)
                magnitudes[m][static_cast<size_t> (i)] =
                    std::isfinite (gains[m]) ? std::clamp (gains[m], -1.0e12f, 1.0e12f) : 0.0f;
        }

        jobBin = end;
        return;
    }

    // Above 48 kHz a kernel takes three steps, for the same reason the slices shrink: the
    // long inverse transform as two of half the size (even and odd samples), then the
    // partition transforms.
    if (jobSampleRate > 48000.0)
    {
        // The even half must come first: it fills the design spectrum that the odd half reads
        // again in the next step.
        if (jobImpulseHalves < 2)
        {
            makeImpulseHalf (jobKernel, jobImpulseHalves++);
            return;
        }

        transformImpulse (jobKernel);
        jobImpulseHalves = 0;
    }
    else
    {
        buildKernel (jobKernel);
    }

    // Committing only after the fourth kernel keeps the audio from hearing a matrix of mixed old
    // and new designs.
    if (++jobKernel >= 4)
    {
        commitKernels();
        busy = false;
    }
}

void SingleRateLinearPhaseEngine::buildKernel (int32_t m) noexcept
{
    makeImpulse (m);
    transformImpulse (m);
}

// The inverse transform works in place, so designBuffer holds samples afterwards and must be
// filled again for the next kernel. Only the first kernelLength samples are kept.
void SingleRateLinearPhaseEngine::makeImpulse (int32_t m) noexcept
{
    fillDesignSpectrum (m);
    fft->performRealOnlyInverseTransform (designBuffer.data());

    for (int32_t i = 0; i < kernelLength; ++i)
        impulse[static_cast<size_t> (i)] =
            designBuffer[static_cast<size_t> (i)] * window[static_cast<size_t> (i)];
}

// Computes every second sample of the impulse that makeImpulse() would give. A call with parity 1
// relies on the design spectrum left by the call with parity 0 for the same m, so nothing may use
// designBuffer in between.
void SingleRateLinearPhaseEngine::makeImpulseHalf (int32_t m, int32_t parity) noexcept
{
    if (parity == 0)
        fillDesignSpectrum (m);

    // The even samples of the long inverse transform are the half-size inverse of
    // X[k] + conj (X[N/2 - k]), the odd ones that of (X[k] - conj (X[N/2 - k])) e^(2 pi i k / N).
    constexpr auto half = fftSize / 2;
    const auto* x = designBuffer.data();
    auto* bins = halfFft->getSpectrumBuffer();

    // At k = 0 the partner is the Nyquist bin of the long transform, and at k = half / 2 a bin is
    // paired with itself.
    for (int32_t k = 0; k <= half / 2; ++k)
    {
        const auto re = x[2 * k];
        const auto im = x[2 * k + 1];
        const auto mirroredRe = x[2 * (half - k)];
        const auto mirroredIm = -x[2 * (half - k) + 1];

        if (parity == 0)
        {
            bins[2 * k] = re + mirroredRe;
            bins[2 * k + 1] = im + mirroredIm;
        }
        else
        {
            const auto dRe = re - mirroredRe;
            const auto dIm = im - mirroredIm;
            const auto c = oddTwiddles[static_cast<size_t> (2 * k)];
            const auto t = oddTwiddles[static_cast<size_t> (2 * k + 1)];
            bins[2 * k] = dRe * c - dIm * t;
            bins[2 * k + 1] = dRe * t + dIm * c;
        }
    }

    // The first and last bins of a real signal's spectrum are real. Rounded twiddles can leave a
    // small imaginary part there, which is removed.
    bins[1] = 0.0f;
    bins[half + 1] = 0.0f;
    halfFft->inverseUnscaled();

    const auto* time = halfFft->getTimeBuffer();
    // The full length is right although the transform is half as long: folding the bins in pairs
    // has already summed all fftSize terms.
    constexpr auto scale = 1.0f / static_cast<float> (fftSize);

    // Sample i of the impulse is sample i / 2 of its half: with parity 1, sample 5 comes from
    // time[2].
    for (auto i = parity; i < kernelLength; i += 2)
        impulse[static_cast<size_t> (i)] = time[i / 2] * scale * window[static_cast<size_t> (i)];
}

void SingleRateLinearPhaseEngine::fillDesignSpectrum (int32_t m) noexcept
{
    const auto& magnitude = magnitudes[static_cast<size_t> (m)];
    // Each case below writes only the real or the imaginary part, so the other must already be
    // zero.
    designBuffer.fill (0.0f);

    // Multiplying bin k by (-j)^k delays the zero-phase response by fftSize / 4 = 4096 samples.
    for (int32_t k = 0; k < numBins; ++k)
    {
        const auto value = magnitude[static_cast<size_t> (k)];
        auto* bin = designBuffer.data() + 2 * k;

        switch (k & 3)
        {
        case 0:
            bin[0] = value;
            break;
        case 1:
            bin[1] = -value;
            break;
        case 2:
            bin[0] = -value;
            break;
        default:
            bin[1] = value;
            break;
        }
    }
}

// Cuts the impulse into pieces of hopSize samples and transforms each with zeros behind it. The
// zeros keep the circular convolution from wrapping into the half of the output that is kept. No
// scale is applied here; inverseTransform() applies the only one.
void SingleRateLinearPhaseEngine::transformImpulse (int32_t m) noexcept
{
    auto* time = partitionFft->getTimeBuffer();
    const auto* bins = partitionFft->getSpectrumBuffer();
    auto* designed = designedKernels[static_cast<size_t> (m)];

    for (int32_t p = 0; p < numPartitions; ++p)
    {
        const auto first = p * hopSize;
        // The last piece may be shorter than a hop.
        const auto count = std::min (hopSize, kernelLength - first);
        std::copy (impulse.begin() + first, impulse.begin() + first + count, time);
        std::fill (time + count, time + partitionFftSize, 0.0f);
        partitionFft->forward();

        auto* re = designed + p * partitionFloats;
        auto* im = re + partitionBins;

        for (int32_t k = 0; k < partitionBins; ++k)
        {
            re[k] = bins[2 * k];
            im[k] = bins[2 * k + 1];
        }
    }

    // An exactly zero kernel, such as a cross path of the flat design, lets the hop skip its
    // products altogether.
    designedZero[m] = std::all_of (designed, designed + kernelFloats, [] (float x) { return x == 0.0f; });
}

// Makes the finished design the new glide target. A glide already running simply continues from
// where it is towards the new target.
void SingleRateLinearPhaseEngine::commitKernels() noexcept
{
    // Every job rebuilds every kernel, so the old target's storage can take the next design.
    std::swap (targetKernels, designedKernels);
    committedGainDb = bakedGainDb;
    // Work prepared for the coming hop may have glided towards the old targets, so it starts over.
    hopWork.stage = 0;

    for (size_t m = 0; m < 4; ++m)
    {
        hasTarget[m] = true;
        targetZero[m] = designedZero[m];

        if (!primed[m])
        {
            std::copy (targetKernels[m], targetKernels[m] + kernelFloats, currentKernels[m]);
            currentZero[m] = targetZero[m];
            primed[m] = true;
            settled[m] = true;
        }
        else
        {
            // A kernel that was zero and stays zero has nothing to glide.
            settled[m] = currentZero[m] && targetZero[m];
        }
    }

    // The step limit counts from the newest commit.
    glideSteps = 0;
    active = true;
}

// Writes kernel m's next position to glidedKernels and leaves the current one alone, because the
// old side of the crossfade still needs it; applyGlide() makes the step count. Returns false if
// the kernel does not move, so the caller can go on to other work.
bool SingleRateLinearPhaseEngine::glideSpectrum (size_t m) noexcept
{
    const auto a = glideCoefficient (sampleRate);
    const auto lastStep = glideSteps + 1 >= maxGlideSteps (a);
    // Set even when the kernel rests, since the later stages and applyGlide() read it.
    glided[m] = hasTarget[m] && !settled[m];

    if (!glided[m])
        return false;

    const auto* current = currentKernels[m];
    const auto* target = targetKernels[m];
    auto* next = glidedKernels[m];
    glidedZero[m] = false;
    glidedSettled[m] = false;

    // How far the worst bin is outside its settle bound; branch-free so it vectorises.
    float worstExcess = -1.0f;

    for (size_t i = 0; i < static_cast<size_t> (kernelFloats); ++i)
    {
        const auto d = target[i] - current[i];
        const auto relative = relativeSettle * std::abs (target[i]);
        // The absolute bound holds for targets up to 10 in size; a target of 100 gets the wider
        // bound 1e-4.
        const auto bound = relative > absoluteSettle ? relative : absoluteSettle;
        const auto excess = std::abs (d) - bound;
        worstExcess = excess > worstExcess ? excess : worstExcess;
        next[i] = current[i] + d * a;
    }

    // Landing exactly on the target lets the kernel take over the target's zero flag and ends the
    // crossfades for it.
    if (worstExcess <= 0.0f || lastStep)
    {
        std::copy (target, target + kernelFloats, next);
        glidedZero[m] = targetZero[m];
        glidedSettled[m] = true;
    }

    return true;
}

// Moves the displayed gains with the same coefficient as the kernels, and in linear gain as they
// do. From 0 dB towards -20 dB with a = 0.095, the first step goes from 1 to 0.9145, or -0.78 dB.
// The floor of 1e-9 keeps the logarithm finite.
void SingleRateLinearPhaseEngine::glideDisplayGains() noexcept
{
    const auto a = glideCoefficient (sampleRate);
    glidedSteps = glideSteps + 1;

    for (size_t b = 0; b < static_cast<size_t> (numBandGains); ++b)
    {
        auto x = std::pow (10.0f, displayGainDb[b] / 20.0f);
        x += (std::pow (10.0f, committedGainDb[b] / 20.0f) - x) * a;
        glidedDisplayGainDb[b] = 20.0f * std::log10 (std::max (x, 1.0e-9f));
    }
}

// Must run after the old output is rendered and before the fresh one, because addNewestPartition()
// reads currentKernels for both. The swap leaves the previous kernel in the store that the next
// step overwrites.
void SingleRateLinearPhaseEngine::applyGlide() noexcept
{
    for (size_t m = 0; m < 4; ++m)
    {
        if (!glided[m])
            continue;

        std::swap (currentKernels[m], glidedKernels[m]);
        currentZero[m] = glidedZero[m];
        settled[m] = glidedSettled[m];
    }

    glideSteps = glidedSteps;
    displayGainDb = glidedDisplayGainDb;
}

// Sums, for one output, the products that need only input already transformed: kernel partition p
// times the input spectrum from p hops back. This is what allows the bulk of a hop's work to be
// done before its input is complete.
void SingleRateLinearPhaseEngine::accumulateOlderPartitions (const std::array<float*, 4>& kernels,
                                                             const bool* zero, int32_t out, int32_t channels,
                                                             float* result) const noexcept
{
    auto* accRe = result;
    auto* accIm = accRe + partitionBins;
    std::fill (result, result + 2 * partitionBins, 0.0f);

    // The partitions the coming hop reads, past its newest (which waits for the hop's input).
    const auto partitions = std::min (filledPartitions + 1, numPartitions);

    for (int32_t in = 0; in < channels; ++in)
    {
        if (zero[out * 2 + in])
            continue;

        const auto* spectra = inputs[static_cast<size_t> (in)].spectra.data();
        const auto* kernel = kernels[static_cast<size_t> (out * 2 + in)];

        for (int32_t p = 1; p < partitions; ++p)
        {
            // spectrumIndex is the slot the coming hop will write, so p counts back from it and
            // wraps. With 8 slots and index 2, p = 3 reads slot 7.
            const auto slot = (spectrumIndex - p + numPartitions) % numPartitions;
            const auto* xRe = spectra + slot * partitionFloats;
            const auto* xIm = xRe + partitionBins;
            const auto* hRe = kernel + p * partitionFloats;
            const auto* hIm = hRe + partitionBins;

            accumulateComplexProducts (accRe, accIm, xRe, xIm, hRe, hIm, partitionBins);
        }
    }
}

// Adds the product with partition 0, the only one that needs the hop just transformed. Its
// spectrum must already be in slot spectrumIndex.
void SingleRateLinearPhaseEngine::addNewestPartition (int32_t out, int32_t channels,
                                                      float* accumulated) const noexcept
{
    auto* accRe = accumulated;
    auto* accIm = accRe + partitionBins;

    for (int32_t in = 0; in < channels; ++in)
    {
        if (currentZero[static_cast<size_t> (out * 2 + in)])
            continue;

        const auto* xRe = inputs[static_cast<size_t> (in)].spectra.data() + spectrumIndex * partitionFloats;
        const auto* xIm = xRe + partitionBins;
        const auto* hRe = currentKernels[static_cast<size_t> (out * 2 + in)];
        const auto* hIm = hRe + partitionBins;

        accumulateComplexProducts (accRe, accIm, xRe, xIm, hRe, hIm, partitionBins);
    }
}

void SingleRateLinearPhaseEngine::inverseTransform (const float* accumulated, float* result) noexcept
{
    const auto* accRe = accumulated;
    const auto* accIm = accRe + partitionBins;
    auto* bins = partitionFft->getSpectrumBuffer();

    for (int32_t k = 0; k < partitionBins; ++k)
    {
        bins[2 * k] = accRe[k];
        bins[2 * k + 1] = accIm[k];
    }

    // The imaginary parts of the first and last bins, which are zero for a real signal.
    bins[1] = 0.0f;
    bins[2 * partitionBins - 1] = 0.0f;
    partitionFft->inverseUnscaled();

    // Overlap-save: the second half of the transform is the hop's output.
    const auto* time = partitionFft->getTimeBuffer() + hopSize;
    constexpr auto scale = 1.0f / static_cast<float> (partitionFftSize);

    for (int32_t k = 0; k < hopSize; ++k)
        result[k] = time[k] * scale;
}

// Does one unit of the coming hop's work and returns true, or returns false when none is left.
// Stage 0 sums the older products for the current kernels, stages 1 to 4 glide one kernel each,
// and stage 5 sums the older products for the kernels after the glide. Stages with nothing to do
// are passed over within the same call.
bool SingleRateLinearPhaseEngine::advanceHopWork (int32_t channels) noexcept
{
    constexpr int32_t lastHopStage = 6;

    // Fixed once per hop, so that all its stages agree on the channels and on whether there is a
    // crossfade.
    if (hopWork.stage == 0)
    {
        hopWork.channels = channels;
        hopWork.crossfade =
            std::any_of (std::begin (settled), std::end (settled), [] (bool s) { return !s; });
    }

    // Without a glide only the fresh products are left to do.
    while (hopWork.stage < lastHopStage)
    {
        const auto stage = hopWork.stage++;

        if (stage == 0 && hopWork.crossfade)
        {
            for (int32_t out = 0; out < channels; ++out)
                accumulateOlderPartitions (currentKernels, currentZero, out, channels,
                                           olderOld[static_cast<size_t> (out)].data());
            return true;
        }

        // One kernel's glide step per call; a kernel that does not move takes none.
        if (stage >= 1 && stage <= 4 && hopWork.crossfade)
        {
            if (glideSpectrum (static_cast<size_t> (stage - 1)))
                return true;

            continue;
        }

        if (stage == 5)
        {
            if (hopWork.crossfade)
                glideDisplayGains();

            // The kernels the fresh output uses: the glided ones where a kernel glides.
            auto kernels = currentKernels;
            bool zero[4]{};

            for (size_t m = 0; m < 4; ++m)
            {
                // Without a crossfade the glide stages are passed over and glided holds flags from
                // an earlier hop, hence both tests.
                const auto moves = hopWork.crossfade && glided[m];
                kernels[m] = moves ? glidedKernels[m] : currentKernels[m];
                zero[m] = moves ? glidedZero[m] : currentZero[m];
            }

            for (int32_t out = 0; out < channels; ++out)
                accumulateOlderPartitions (kernels, zero, out, channels,
                                           olderFresh[static_cast<size_t> (out)].data());
            return true;
        }
    }

    return false;
}

// Turns one full hop of input into one hop of output per channel. It needs at least hopSize
// pending samples in each channel it handles.
void SingleRateLinearPhaseEngine::runHop (int32_t channels) noexcept
{
    // Whatever the calls before the hop left undone; its inputs are the older spectra, so it
    // must run before this hop's spectra overwrite the oldest slot.
    const auto crossfadeNow =
        std::any_of (std::begin (settled), std::end (settled), [] (bool s) { return !s; });

    // Prepared work that assumed another channel count or crossfade state does not fit this hop
    // and is done again from the start.
    if (hopWork.stage > 0 && (hopWork.channels != channels || hopWork.crossfade != crossfadeNow))
        hopWork.stage = 0;

    while (advanceHopWork (channels))
    {
    }

    for (int32_t ch = 0; ch < channels; ++ch)
    {
        auto& input = inputs[static_cast<size_t> (ch)];
        auto* time = partitionFft->getTimeBuffer();
        // The transform covers the previous hop and the new one together, as overlap-save needs.
        std::copy (input.history.begin(), input.history.begin() + partitionFftSize, time);
        partitionFft->forward();

        const auto* bins = partitionFft->getSpectrumBuffer();
        auto* re = input.spectra.data() + spectrumIndex * partitionFloats;
        auto* im = re + partitionBins;

        for (int32_t k = 0; k < partitionBins; ++k)
        {
            re[k] = bins[2 * k];
            im[k] = bins[2 * k + 1];
        }
    }

    filledPartitions = std::min (filledPartitions + 1, numPartitions);
    // Copied before applyGlide() replaces it, as the starting point of the display's own
    // crossfade.
    const auto displayOld = displayGainDb;
    const auto crossfade = hopWork.crossfade;

    if (crossfade)
    {
        for (int32_t out = 0; out < channels; ++out)
        {
            std::copy (olderOld[static_cast<size_t> (out)].begin(), olderOld[static_cast<size_t> (out)].end(),
                       accumulator.begin());
            // The kernels have not moved yet, so this is the output as the previous hop's kernels
            // would continue it.
            addNewestPartition (out, channels, accumulator.data());
            inverseTransform (accumulator.data(), oldOutput[static_cast<size_t> (out)].data());
        }

        applyGlide();
    }

    for (int32_t out = 0; out < channels; ++out)
    {
        auto& fresh = freshOutput[static_cast<size_t> (out)];
        std::copy (olderFresh[static_cast<size_t> (out)].begin(), olderFresh[static_cast<size_t> (out)].end(),
                   accumulator.begin());
        addNewestPartition (out, channels, accumulator.data());
        inverseTransform (accumulator.data(), fresh.data());
        auto& output = outputs[static_cast<size_t> (out)];
        const auto& old = oldOutput[static_cast<size_t> (out)];

        for (int32_t k = 0; k < hopSize; ++k)
        {
            // The weight ends at exactly 1: a hop of 4 would use 0.25, 0.5, 0.75 and 1. The next
            // hop's old output uses the same kernels as this fresh one, so the two join without a
            // step.
            const auto w = crossfade ? static_cast<float> (k + 1) / static_cast<float> (hopSize) : 1.0f;
            const auto y =
                crossfade ? (1.0f - w) * old[static_cast<size_t> (k)] + w * fresh[static_cast<size_t> (k)]
                          : fresh[static_cast<size_t> (k)];
            const auto position = static_cast<size_t> ((output.writePos + k) & output.mask);
            output.ring[position] = y;

            // Stored at the same ring position as the audio, so a displayed gain is delayed
            // exactly as the sound it belongs to.
            if (out == 0)
                for (size_t b = 0; b < static_cast<size_t> (numBandGains); ++b)
                    displayRing[position][b] = w * displayGainDb[b] + (1.0f - w) * displayOld[b];
        }

        output.available += hopSize;
        output.writePos = (output.writePos + hopSize) & output.mask;
    }

    // Only now may the slot move on, since the newest products above read it.
    spectrumIndex = (spectrumIndex + 1) % numPartitions;
    hopWork.stage = 0;

    for (int32_t ch = 0; ch < channels; ++ch)
    {
        auto& input = inputs[static_cast<size_t> (ch)];
        // Moves the newest hop to the front as the next previous hop, with any surplus behind it.
        // With a hop of 4 and 6 pending, 6 samples move and 2 stay pending. Copying forwards is
        // valid because the destination starts before the source.
        const auto used = hopSize + input.pending;
        std::copy (input.history.begin() + hopSize, input.history.begin() + used, input.history.begin());
        input.pending -= hopSize;
    }
}

// Filters the buffer in place. A designBudget of zero does no design work, and a negative one uses
// the block length as the budget.
void SingleRateLinearPhaseEngine::process (juce::AudioBuffer<float>& buffer, int32_t designBudget) noexcept
{
    const auto n = buffer.getNumSamples();
    // Judged before any input is added: a call that will run a hop is left free of design work,
    // which keeps the heaviest calls from growing.
    const auto completesNoHop = inputs[0].pending + n < hopSize;
    const auto designs = designBudget != 0 && completesNoHop && busy;

    if (designs)
        redesignStep (designBudget < 0 ? n : designBudget);

    // Comes after the design step, so that a job can finish and make the engine active while the
    // output is still silent.
    if (!active)
    {
        buffer.clear();
        return;
    }

    const auto channels = std::min ({numChannels, buffer.getNumChannels(), 2});

    if (n <= 0 || channels <= 0)
        return;

    // A call that carries a design step or the hop takes no share of the hop's work.
    if (completesNoHop && !designs)
        advanceHopWork (channels);

    // A longer buffer than prepared would overrun the history: take it in pieces.
    for (int32_t start = 0; start < n;)
    {
        const auto length = std::min (n - start, maxBlockSize);

        for (int32_t ch = 0; ch < channels; ++ch)
        {
            auto& input = inputs[static_cast<size_t> (ch)];
            const auto* source = buffer.getReadPointer (ch, start);
            std::copy (source, source + length, input.history.begin() + hopSize + input.pending);
            input.pending += length;
        }

        // Channel 0 sets the pace for all channels, and a long block may complete several hops.
        while (inputs[0].pending >= hopSize)
            runHop (channels);

        for (int32_t ch = 0; ch < channels; ++ch)
        {
            auto& output = outputs[static_cast<size_t> (ch)];
            auto* destination = buffer.getWritePointer (ch, start);

            for (int32_t i = 0; i < length; ++i)
            {
                if (output.available <= 0)
                {
                    destination[i] = 0.0f;
                    continue;
                }

                destination[i] = output.ring[static_cast<size_t> (output.readPos)];

                // Publishes the gains that belong to the last sample of the whole buffer, once per
                // call even if it is taken in pieces.
                if (ch == 0 && start + i == n - 1)
                    for (size_t b = 0; b < static_cast<size_t> (numBandGains); ++b)
                        publishedReduction[b].store (-displayRing[static_cast<size_t> (output.readPos)][b],
                                                     std::memory_order_relaxed);

                output.readPos = (output.readPos + 1) & output.mask;
                --output.available;
            }
        }

        start += length;
    }

    for (int32_t ch = channels; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);
}

// Drops an unfinished design but keeps the committed kernels, so audio can resume without a new
// one.
void SingleRateLinearPhaseEngine::reset() noexcept
{
    clearAudioState();
    busy = false;
}
} // namespace velto
