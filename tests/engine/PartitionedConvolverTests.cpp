/*
 * Checks a convolver that treats a complex sample as two real channels and applies a two-by-two
 * matrix of kernels, with its output 64 samples late. Kernels are staged partition by partition
 * and take effect on commit, from where the convolver glides to them while samples are processed.
 * Most tests first settle on a set of kernels, so that the glide is over and the signal history is
 * empty before they measure. The expected values come from direct convolution, plain gains or a
 * second convolver.
 */
#include "engine/PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using Kernels = std::array<std::vector<float>, 4>;
using Complex = std::complex<float>;

// Entry numbers are output times two plus input, with the real part as channel 0: entry 1 takes
// the imaginary input to the real output. Each call gets the whole kernel along with the partition
// to load.
void stage (velto::PartitionedConvolver& convolver, const Kernels& kernels)
{
    for (int32_t entry = 0; entry < 4; ++entry)
        for (int32_t p = 0; p < convolver.getNumPartitions(); ++p)
            convolver.loadKernel (entry, p, kernels[static_cast<size_t> (entry)]);
}

// Loads and commits the kernels, lets the glide end on silence, then clears the signal.
void settleOn (velto::PartitionedConvolver& convolver, const Kernels& kernels)
{
    stage (convolver, kernels);
    convolver.commitKernel();

    // The glide advances only as samples are processed; the cap of 1 << 20 samples turns a glide
    // that never ends into a failure instead of a hang.
    for (int i = 0; i < 1 << 20 && convolver.isGliding(); ++i)
        convolver.processSample ({});

    ASSERT_FALSE (convolver.isGliding());
    convolver.reset();
}

// The generator is taken by reference and moves on, so successive calls give different kernels
// while a fixed seed keeps each run the same.
Kernels randomKernels (int32_t length, std::mt19937& random, float scale = 1.0f)
{
    std::normal_distribution<float> normal (0.0f, scale);
    Kernels kernels;

    for (auto& kernel : kernels)
    {
        kernel.resize (static_cast<size_t> (length));
        for (auto& tap : kernel)
            tap = normal (random);
    }

    return kernels;
}

// With everything after tap 0 at zero, each entry is a plain gain and the output shows only the
// convolver's own delay.
Kernels singleTap (int32_t length, std::array<float, 4> values)
{
    Kernels kernels;

    for (size_t e = 0; e < 4; ++e)
    {
        kernels[e].assign (static_cast<size_t> (length), 0.0f);
        kernels[e][0] = values[e];
    }

    return kernels;
}
} // namespace

TEST (PartitionedConvolver, PartitionCountFollowsTheKernelLength)
{
    // The count is the length divided by 64, rounded up: 1025 taps fill 16 partitions and leave
    // one tap for a 17th.
    for (const auto& [length, partitions] : {std::pair{1025, 17}, {4097, 65}, {8193, 129}, {64, 1}})
    {
        velto::PartitionedConvolver convolver;
        convolver.prepare (length, 48000.0);
        EXPECT_EQ (convolver.getNumPartitions(), partitions) << length << " taps";
    }
}

TEST (PartitionedConvolver, MatchesDirectDoubleConvolution)
{
    constexpr int32_t length = 4097;
    constexpr int32_t numSamples = 3 * length;
    std::mt19937 random (11);
    const auto kernels = randomKernels (length, random);

    velto::PartitionedConvolver convolver;
    convolver.prepare (length, 48000.0);
    settleOn (convolver, kernels);

    std::normal_distribution<float> normal;
    std::vector<Complex> input (numSamples);
    for (auto& x : input)
        x = {normal (random), normal (random)};

    std::vector<Complex> output (numSamples);
    for (int32_t t = 0; t < numSamples; ++t)
        output[static_cast<size_t> (t)] = convolver.processSample (input[static_cast<size_t> (t)]);

    double errorEnergy = 0.0;
    double referenceEnergy = 0.0;

    for (int32_t t = 0; t < numSamples; ++t)
    {
        double reference[2]{};

        for (int32_t tau = 0; tau < length; ++tau)
        {
            // The 64 is the convolver's delay. At t = 100, tap 0 meets input 36 and the loop ends
            // at tap 37, where the source would lie before the start of the signal.
            const auto source = t - 64 - tau;
            if (source < 0)
                break;

            const auto x = input[static_cast<size_t> (source)];
            for (int out = 0; out < 2; ++out)
                reference[out] +=
                    static_cast<double> (kernels[static_cast<size_t> (out * 2)][static_cast<size_t> (tau)]) *
                        x.real() +
                    static_cast<double> (
                        kernels[static_cast<size_t> (out * 2 + 1)][static_cast<size_t> (tau)]) *
                        x.imag();
        }

        const auto y = output[static_cast<size_t> (t)];
        errorEnergy += std::pow (y.real() - reference[0], 2.0) + std::pow (y.imag() - reference[1], 2.0);
        referenceEnergy += reference[0] * reference[0] + reference[1] * reference[1];
    }

    // The error is relative to the energy of the reference over the whole run, so the limit does
    // not depend on the level of the random kernels.
    EXPECT_LE (std::sqrt (errorEnergy / referenceEnergy), 1.0e-6);
}

TEST (PartitionedConvolver, SingleTapKernelsDelayOrSwapByOneBlock)
{
    struct Case
    {
        const char* name;
        std::array<float, 4> taps;
        bool swapped;
        float gain;
    };

    for (const auto& c :
         {Case{"zero", {0, 0, 0, 0}, false, 0.0f}, Case{"identity", {1, 0, 0, 1}, false, 1.0f},
          Case{"swap", {0, 1, 1, 0}, true, 1.0f}})
    {
        velto::PartitionedConvolver convolver;
        convolver.prepare (1025, 48000.0);
        settleOn (convolver, singleTap (1025, c.taps));

        std::vector<Complex> input (300);
        // The two parts carry different frequencies, so a swap of the channels cannot pass for the
        // identity.
        for (size_t t = 0; t < input.size(); ++t)
            input[t] = {std::sin (0.1f * static_cast<float> (t)), std::cos (0.37f * static_cast<float> (t))};

        for (size_t t = 0; t < input.size(); ++t)
        {
            const auto y = convolver.processSample (input[t]);
            const auto x = t >= 64 ? input[t - 64] : Complex{};
            const auto expected = c.gain * (c.swapped ? Complex (x.imag(), x.real()) : x);
            ASSERT_NEAR (y.real(), expected.real(), 1.0e-5f) << c.name << " sample " << t;
            ASSERT_NEAR (y.imag(), expected.imag(), 1.0e-5f) << c.name << " sample " << t;
        }
    }
}

TEST (PartitionedConvolver, StagingChangesNothingBeforeTheCommit)
{
    std::mt19937 random (5);
    const auto kernels = randomKernels (1025, random);
    const auto staged = randomKernels (1025, random);

    velto::PartitionedConvolver plain;
    velto::PartitionedConvolver loading;
    for (auto* convolver : {&plain, &loading})
    {
        convolver->prepare (1025, 48000.0);
        settleOn (*convolver, kernels);
    }

    std::normal_distribution<float> normal;
    for (int32_t t = 0; t < 4096; ++t)
    {
        // Loads one partition of one entry per block, in mid-block: entry 0 of partition 0 at t =
        // 10, entry 1 at t = 74, and entry 0 of partition 1 at t = 266.
        if (t % 64 == 10)
            loading.loadKernel ((t / 64) % 4, (t / 256) % loading.getNumPartitions(),
                                staged[static_cast<size_t> ((t / 64) % 4)]);

        const Complex x (normal (random), normal (random));
        // Exact equality is asked for, since both convolvers hold the same active kernels and get
        // the same input.
        ASSERT_EQ (plain.processSample (x), loading.processSample (x)) << "sample " << t;
    }
}

TEST (PartitionedConvolver, ACommitWhileGlidingContinuesWithoutAJump)
{
    constexpr double rate = 48000.0;
    // The share of the remaining distance covered per block of 64 samples, for a time constant of
    // 30 ms; at 48 kHz it is about 0.043.
    const auto a = 1.0 - std::exp (-64.0 / (0.03 * rate));

    velto::PartitionedConvolver convolver;
    convolver.prepare (1025, rate);
    settleOn (convolver, singleTap (1025, {1, 0, 0, 1}));

    // With a constant input the output is the kernels' DC gain: it may only move by one glide
    // step per block, spread over the block's crossfade.
    const Complex dc (1.0f, 1.0f);
    Complex previous = {};
    double largestStep = 0.0;

    for (int32_t t = 0; t < 64 * 400; ++t)
    {
        if (t == 0)
        {
            stage (convolver, singleTap (1025, {3, 0, 0, 3}));
            convolver.commitKernel();
        }
        else if (t == 64 * 20)
        {
            // After 20 blocks the gain has come from 1 to about 2.2 on its way to 3. The check
            // makes sure that the second commit really interrupts a glide.
            ASSERT_TRUE (convolver.isGliding());
            stage (convolver, singleTap (1025, {-2, 0, 0, -2}));
            convolver.commitKernel();
        }

        const auto y = convolver.processSample (dc);
        // The first two blocks are left out because the output rises from zero once the 64-sample
        // delay has passed, which is no glide step.
        if (t >= 64 * 2)
            largestStep = std::max (largestStep, static_cast<double> (std::abs (y.real() - previous.real())));
        previous = y;
    }

    // The largest possible glide step is a times the distance from about 3 to -2.
    EXPECT_LE (largestStep, a * 5.0 / 64.0 * 1.05);
    EXPECT_NEAR (previous.real(), -2.0f, 1.0e-3f);
}

TEST (PartitionedConvolver, EveryGlideEndsWithinBoundedTime)
{
    std::mt19937 random (3);

    for (const auto rate : {750.0, 48000.0, 96000.0, 192000.0, 384000.0})
    {
        const auto a = 1.0 - std::exp (-64.0 / (0.03 * rate));
        // Counts the blocks until the remaining distance falls to 1.0e-7 of the whole, plus one:
        // 364 blocks at 48 kHz and 7 at 750 Hz.
        const auto bound = static_cast<int> (std::ceil (std::log (1.0e-7) / std::log (1.0 - a))) + 1;

        velto::PartitionedConvolver convolver;
        convolver.prepare (1025, rate);
        stage (convolver, randomKernels (1025, random, 4.0f));
        convolver.commitKernel();

        int blocks = 0;
        // Lets the count reach one more than the bound at most, so a glide that is too long fails
        // below and the loop still ends.
        while (convolver.isGliding() && blocks <= bound)
        {
            for (int j = 0; j < 64; ++j)
                convolver.processSample ({0.5f, -0.25f});
            ++blocks;
        }

        EXPECT_FALSE (convolver.isGliding()) << rate << " Hz";
        EXPECT_LE (blocks, bound) << rate << " Hz";
    }
}

TEST (PartitionedConvolver, ResetClearsTheSignalButKeepsTheKernels)
{
    velto::PartitionedConvolver convolver;
    convolver.prepare (1025, 48000.0);
    settleOn (convolver, singleTap (1025, {2, 0, 0, 2}));

    // 100 samples are one full block and 36 samples of the next, so the reset comes in mid-block.
    for (int t = 0; t < 100; ++t)
        convolver.processSample ({1.0f, 1.0f});

    convolver.reset();

    for (int t = 0; t < 128; ++t)
    {
        // The imaginary input now has the opposite sign, so any remainder of the earlier signal
        // would pull the output away from -2.
        const auto y = convolver.processSample ({1.0f, -1.0f});
        if (t < 64)
            ASSERT_EQ (y, Complex{}) << "sample " << t;
        else
            ASSERT_NEAR (y.imag(), -2.0f, 1.0e-5f) << "sample " << t;
    }
}

TEST (PartitionedConvolver, TheBlockPhaseMovesTheWorkButNotTheDelay)
{
    std::mt19937 random (8);
    const auto kernels = randomKernels (1025, random);

    velto::PartitionedConvolver aligned;
    velto::PartitionedConvolver staggered;
    aligned.prepare (1025, 48000.0);
    // The third argument shifts the block boundaries by half a block. Rounding may then differ, so
    // the outputs are compared with a tolerance and not for equality.
    staggered.prepare (1025, 48000.0, 32);
    settleOn (aligned, kernels);
    settleOn (staggered, kernels);

    std::normal_distribution<float> normal;
    for (int t = 0; t < 5000; ++t)
    {
        const Complex x (normal (random), normal (random));
        const auto a = aligned.processSample (x);
        const auto b = staggered.processSample (x);
        ASSERT_NEAR (a.real(), b.real(), 1.0e-4f) << t;
        ASSERT_NEAR (a.imag(), b.imag(), 1.0e-4f) << t;
    }
}
