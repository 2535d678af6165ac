/*
 * Runs a 2x2 matrix of real FIR kernels over a stereo stream by overlap-save, one 64-sample block
 * at a time. Samples collect in an input block while the previous result plays out; when the block
 * fills, its spectrum enters a ring and is multiplied with the kernel partitions. New kernels take
 * another path: they are loaded into staging, swapped in as the target by a commit, then
 * approached by one glide step per block. prepare() has to come first, since it sizes the sets and
 * spectra and sets the glide rate.
 */
#include "engine/PartitionedConvolver.h"

#include "engine/ComplexProducts.h"

#include <algorithm>
#include <cmath>

namespace velto
{
namespace
{
// Floats in one partition's spectrum: 65 real parts followed by 65 imaginary parts, 130 in all.
constexpr int32_t partitionFloats = 2 * PartitionedConvolver::numBins;

// The glide ends when every bin is this close to its target, absolutely or relative to the
// target. One-pole steps stall in float once a step falls below half an ulp of the value, so
// large bins at high rates may never get within the absolute bound.
constexpr float absoluteSettle = 1.0e-7f;
constexpr float relativeSettle = 1.0e-6f;

// Any glide has shrunk its start difference by this factor after maxGlideSteps; the rest is
// below float resolution for all practical kernels, so it ends there at the latest.
constexpr double glideResidual = 1.0e-7;
} // namespace

// Order 7 gives a 128-point transform, two blocks long, whose non-negative frequencies are the 65
// bins stored.
PartitionedConvolver::PartitionedConvolver() : fft (makeFft (7)) {}

void PartitionedConvolver::prepare (int32_t kernelLength, double newSampleRate, int32_t blockPhase)
{
    sampleRate = newSampleRate;
    startPhase = std::clamp (blockPhase, 0, blockSize - 1);
    // Rounds up so that a partly filled last partition still counts: 1025 taps give 1088 / 64 = 17
    // partitions, the last holding a single tap. A length of 0 gives none, which runBlock() checks
    // for.
    numPartitions = std::max (0, (kernelLength + blockSize - 1) / blockSize);

    const auto size = static_cast<size_t> (numPartitions * partitionFloats);

    for (auto* set : {&currentKernels, &targetKernels, &stagingKernels})
        for (auto& entry : *set)
            entry.resize (size);

    // The first block after a reset writes the first spectra of every convolver of an engine
    // at once; their pages are made resident here instead of all faulting in that block.
    for (auto& spectra : inputSpectra)
    {
        spectra.resize (size);
        spectra.touch (0, static_cast<size_t> (partitionFloats));
    }

    for (auto* flags : {&stagingNonZero, &targetNonZero})
        for (auto& entry : *flags)
            entry.assign (static_cast<size_t> (numPartitions), 0);

    gliding = false;

    for (int e = 0; e < 4; ++e)
        currentZero[e] = targetZero[e] = true;

    // The share of the remaining distance covered per block, for a time constant of 30 ms. At 48
    // kHz this is 1 - exp(-64 / 1440), about 0.0435, and the step limit below comes to 363 blocks,
    // about half a second.
    glideCoefficient =
        static_cast<float> (1.0 - std::exp (-static_cast<double> (blockSize) / (0.03 * sampleRate)));
    glideSteps = 0;
    maxGlideSteps =
        glideCoefficient > 0.0f && glideCoefficient < 1.0f
            ? static_cast<int32_t> (std::ceil (std::log (glideResidual) /
                                               std::log (1.0 - static_cast<double> (glideCoefficient))))
            : 1;
    maxGlideSteps = std::max (1, maxGlideSteps);

    reset();
}

void PartitionedConvolver::populateStaging() const noexcept
{
    for (const auto& entry : stagingKernels)
        entry.populate (0, entry.size());
}

void PartitionedConvolver::populateRunning() const noexcept
{
    for (const auto* set : {&currentKernels, &targetKernels})
        for (const auto& entry : *set)
            entry.populate (0, entry.size());
}

void PartitionedConvolver::populateSpectra() const noexcept
{
    for (const auto& spectra : inputSpectra)
        spectra.populate (0, spectra.size());
}

void PartitionedConvolver::reset() noexcept
{
    // With no slot counted as filled, convolveOutput() reads no spectrum from before the reset, as
    // slots are refilled in order from 0.
    filledPartitions = 0;

    for (auto* block : {previousInput, currentInput, outputBlock, oldOutput})
        for (int ch = 0; ch < 2; ++ch)
            std::fill (block[ch], block[ch] + blockSize, 0.0f);

    spectrumIndex = 0;
    // Both positions start equal and must stay so: a sample stored at position q leaves from q one
    // block later, hence 64 samples of delay at any phase. With phase 16 the first block completes
    // after 48 samples.
    inputPos = startPhase;
    outputPos = startPhase;
}

// Splits the interleaved (re, im) pairs that the transform leaves in work into the separate runs
// that the products read.
void PartitionedConvolver::storeSpectrum (float* destination) noexcept
{
    for (int32_t k = 0; k < numBins; ++k)
    {
        destination[k] = work[2 * k];
        destination[numBins + k] = work[2 * k + 1];
    }
}

void PartitionedConvolver::loadKernel (int32_t entry, int32_t partition, std::span<const float> taps) noexcept
{
    if (entry < 0 || entry > 3 || partition < 0 || partition >= numPartitions)
        return;

    std::fill (std::begin (work), std::end (work), 0.0f);

    const auto first = static_cast<size_t> (partition) * blockSize;

    // Taps fill only the first half of the transform and the rest stays zero. That padding keeps
    // the circular wrap-around out of the second half of each result, the half convolveOutput()
    // keeps.
    for (size_t j = 0; j < static_cast<size_t> (blockSize) && first + j < taps.size(); ++j)
        work[j] = taps[first + j];

    fft->performRealOnlyForwardTransform (work, true);
    auto* spectrum = stagingKernels[static_cast<size_t> (entry)].data() + partition * partitionFloats;
    storeSpectrum (spectrum);
    const auto nonZero =
        std::any_of (spectrum, spectrum + partitionFloats, [] (float x) { return x != 0.0f; });
    stagingNonZero[static_cast<size_t> (entry)][static_cast<size_t> (partition)] = nonZero ? 1 : 0;

    // The glide to this design writes the entry's running spectra all in one block. Pages of
    // them never written yet would all fault in that block; rewriting a value on each page of
    // this partition's span now spreads those faults over the job's steps instead.
    if (nonZero)
    {
        const auto first = static_cast<size_t> (partition * partitionFloats);
        currentKernels[static_cast<size_t> (entry)].touch (first, first + partitionFloats);
    }
}

void PartitionedConvolver::commitKernel() noexcept
{
    for (size_t e = 0; e < 4; ++e)
    {
        // The swap moves no samples, but it leaves the former target in staging. A partition that
        // the next design does not load would therefore carry those older taps, so a design has to
        // load every partition of all four entries.
        std::swap (targetKernels[e], stagingKernels[e]);
        std::swap (targetNonZero[e], stagingNonZero[e]);
        const auto& flags = targetNonZero[e];
        targetZero[e] = std::none_of (flags.begin(), flags.end(), [] (uint8_t f) { return f != 0; });
    }

    // A commit during a glide is allowed: the current spectra carry on from where they are towards
    // the new target, with a full step allowance.
    gliding = true;
    glideSteps = 0;
}

void PartitionedConvolver::convolveOutput (int32_t out, float* result) noexcept
{
    std::fill (std::begin (accumulator), std::end (accumulator), 0.0f);
    float* accRe = accumulator;
    float* accIm = accumulator + numBins;

    if (currentZero[out * 2] && currentZero[out * 2 + 1])
    {
        std::fill (result, result + blockSize, 0.0f);
        return;
    }

    for (int32_t in = 0; in < 2; ++in)
    {
        if (currentZero[out * 2 + in])
            continue;

        const auto* kernel = currentKernels[static_cast<size_t> (out * 2 + in)].data();
        const auto* spectra = inputSpectra[static_cast<size_t> (in)].data();

        for (int32_t p = 0; p < filledPartitions; ++p)
        {
            // spectrumIndex is the newest block and p counts back from it, pairing later taps with
            // older input. With 17 partitions, index 2 and p = 5, the slot is (2 - 5 + 17) % 17 =
            // 14.
            const auto s = (spectrumIndex - p + numPartitions) % numPartitions;
            const auto* xRe = spectra + s * partitionFloats;
            const auto* xIm = xRe + numBins;
            const auto* hRe = kernel + p * partitionFloats;
            const auto* hIm = hRe + numBins;
            accumulateComplexProducts (accRe, accIm, xRe, xIm, hRe, hIm, numBins);
        }
    }

    std::fill (std::begin (work), std::end (work), 0.0f);

    for (int32_t k = 0; k < numBins; ++k)
    {
        work[2 * k] = accRe[k];
        work[2 * k + 1] = accIm[k];
    }

    fft->performRealOnlyInverseTransform (work);
    // The first 64 samples contain wrapped-around products; only the second half is the true
    // output for the current block.
    std::copy (work + blockSize, work + 2 * blockSize, result);
}

void PartitionedConvolver::glideKernels() noexcept
{
    const auto a = glideCoefficient;
    const auto floats = static_cast<size_t> (numPartitions * partitionFloats);

    // How far the worst bin is outside its settle bound; kept branch-free so it vectorises.
    float worstExcess = -1.0f;

    for (size_t e = 0; e < 4; ++e)
    {
        if (currentZero[e] && targetZero[e])
            continue;

        // From here the entry's spectra are in motion, so it has to be convolved even if it
        // started at zero or is fading to zero.
        currentZero[e] = false;
        auto* current = currentKernels[e].data();
        const auto* target = targetKernels[e].data();

        for (size_t p = 0; p < floats; p += partitionFloats)
        {
            auto* cRe = current + p;
            auto* cIm = cRe + numBins;
            const auto* tRe = target + p;
            const auto* tIm = tRe + numBins;

            for (int32_t k = 0; k < numBins; ++k)
            {
                const auto dRe = tRe[k] - cRe[k];
                const auto dIm = tIm[k] - cIm[k];
                const auto distance = std::abs (dRe) + std::abs (dIm);
                const auto relative = relativeSettle * (std::abs (tRe[k]) + std::abs (tIm[k]));
                // The relative bound takes over once the target's |re| + |im| exceeds 0.1: at 4
                // the bin may be 4e-6 away, at 0.05 the bound stays 1e-7.
                const auto bound = relative > absoluteSettle ? relative : absoluteSettle;
                const auto excess = distance - bound;
                worstExcess = excess > worstExcess ? excess : worstExcess;
                cRe[k] += dRe * a;
                cIm[k] += dIm * a;
            }
        }
    }

    // The distances were measured before this step. If all entries are zero on both sides,
    // worstExcess is still -1 and the glide ends at once.
    if (worstExcess <= 0.0f || ++glideSteps >= maxGlideSteps)
    {
        for (size_t e = 0; e < 4; ++e)
        {
            // Landing exactly on the target removes the last small difference, and makes an entry
            // that faded out truly zero before the flag below lets it be skipped again.
            if (!(currentZero[e] && targetZero[e]))
                std::copy (targetKernels[e].begin(), targetKernels[e].end(), currentKernels[e].begin());

            currentZero[e] = targetZero[e];
        }

        gliding = false;
    }
}

std::complex<float> PartitionedConvolver::processSample (std::complex<float> x) noexcept
{
    // The output is read before runBlock() can overwrite outputBlock for the next block.
    const std::complex<float> result (outputBlock[0][outputPos], outputBlock[1][outputPos]);
    outputPos = (outputPos + 1) % blockSize;

    currentInput[0][inputPos] = x.real();
    currentInput[1][inputPos] = x.imag();

    if (++inputPos < blockSize)
        return result;

    inputPos = 0;
    runBlock();
    return result;
}

void PartitionedConvolver::process (ComplexDelayLine& inputDelay, const std::complex<float>* x,
                                    std::complex<float>* y, int32_t n) noexcept
{
    // Input and output positions move together, so a run up to the next block end needs no
    // per-sample checks.
    for (int32_t i = 0; i < n;)
    {
        // With inputPos at 48 and n = 64, this takes 16 samples, runs the block, then takes the
        // remaining 48.
        const auto run = std::min (n - i, blockSize - inputPos);

        for (int32_t j = 0; j < run; ++j)
        {
            // The input is read before y is written at the same index, so x and y may be the same
            // buffer.
            const auto in = inputDelay.push (x[i + j]);
            y[i + j] = {outputBlock[0][outputPos + j], outputBlock[1][outputPos + j]};
            currentInput[0][inputPos + j] = in.real();
            currentInput[1][inputPos + j] = in.imag();
        }

        i += run;
        inputPos += run;
        outputPos = (outputPos + run) % blockSize;

        if (inputPos == blockSize)
        {
            inputPos = 0;
            runBlock();
        }
    }
}

void PartitionedConvolver::runBlock() noexcept
{
    // Without partitions the output block stays at the zeros reset() wrote, and the modulo by
    // numPartitions is never reached.
    if (numPartitions == 0)
        return;

    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (std::begin (work), std::end (work), 0.0f);
        std::copy (previousInput[ch], previousInput[ch] + blockSize, work);
        std::copy (currentInput[ch], currentInput[ch] + blockSize, work + blockSize);
        std::copy (currentInput[ch], currentInput[ch] + blockSize, previousInput[ch]);
        fft->performRealOnlyForwardTransform (work, true);
        storeSpectrum (inputSpectra[static_cast<size_t> (ch)].data() + spectrumIndex * partitionFloats);
    }

    // Counted before convolving, so that the block just stored takes part in its own output.
    filledPartitions = std::min (filledPartitions + 1, numPartitions);

    if (gliding)
    {
        // Order matters: the old output needs the spectra as they were before glideKernels() moves
        // them. Each gliding block thus costs two sets of convolutions.
        convolveOutput (0, oldOutput[0]);
        convolveOutput (1, oldOutput[1]);
        glideKernels();
        convolveOutput (0, outputBlock[0]);
        convolveOutput (1, outputBlock[1]);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int32_t j = 0; j < blockSize; ++j)
            {
                // The weight runs from 1/64 to 1, so the block ends wholly on the moved spectra,
                // the same ones the next block starts from.
                const auto w = static_cast<float> (j + 1) / static_cast<float> (blockSize);
                outputBlock[ch][j] = (1.0f - w) * oldOutput[ch][j] + w * outputBlock[ch][j];
            }
        }
    }
    else
    {
        convolveOutput (0, outputBlock[0]);
        convolveOutput (1, outputBlock[1]);
    }

    // Advanced last, because convolveOutput() takes spectrumIndex as the newest slot.
    spectrumIndex = (spectrumIndex + 1) % numPartitions;
}
} // namespace velto
