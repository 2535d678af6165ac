/*
 * Checks a stereo filter engine that splits the signal into stages, each at half the rate of the
 * one before, and applies a 2x2 gain matrix on top of a pure delay. Most tests build an engine,
 * start a design job with a callback that supplies the matrix, and feed audio in chunks; a chunk
 * flagged as ending a grid point moves the job on by one step. With the zero kernels of a fresh
 * build the output is simply the delayed input, which gives several tests an exact reference. The
 * half-band filters and the designed taps are compared with direct calculations instead.
 */
#include "engine/MultirateLinearPhaseEngine.h"

#include "engine/HalfbandInterpolator.h"
#include "engine/HalfbandResampler.h"
#include "engine/MultirateLatency.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iterator>
#include <vector>

namespace
{
struct ConstantMatrix
{
    // Row by row: left to left, right to left, left to right, right to right.
    float gains[4];

    // Ignores the frequency, so each bin of each stage is designed from the same matrix. The user
    // data must point to a ConstantMatrix.
    static void callback (float, double, float* out, void* userData)
    {
        const auto& self = *static_cast<const ConstantMatrix*> (userData);
        for (int i = 0; i < 4; ++i)
            out[i] = self.gains[i];
    }
};

using Signal = std::vector<std::vector<float>>;
using velto::test::noise;

// Feeds the signal in chunks of the given sizes (cycled, each at most 64), with a design step
// on every chunk that ends a 64-sample grid point, as the linear-phase path does.
Signal run (velto::MultirateLinearPhaseEngine& engine, const Signal& input, const std::vector<int>& sizes,
            int& phase)
{
    auto output = input;
    const auto length = static_cast<int> (input[0].size());

    for (int start = 0, call = 0; start < length; ++call)
    {
        // A chunk never crosses a grid point, so the design steps fall on the same samples
        // whatever the sizes are. With {1, 7, 13, 64, 3} the first three chunks reach phase 21,
        // and the 64 is then cut to 43.
        const auto n =
            std::min ({sizes[static_cast<size_t> (call) % sizes.size()], length - start, 64 - phase});
        float* pointers[2]{};
        for (size_t ch = 0; ch < output.size(); ++ch)
            pointers[ch] = output[ch].data() + start;

        // The buffer refers to the output vectors themselves, so the engine's in-place result
        // lands there without a copy.
        juce::AudioBuffer<float> chunk (pointers, static_cast<int> (output.size()), n);
        // The phase moves on before the call because the flag asks whether this chunk ends on a
        // grid point, not whether it starts on one. It belongs to the caller, so a later run can
        // carry on in the middle of a grid interval.
        phase = (phase + n) % 64;
        engine.process (chunk, phase == 0);
        start += n;
    }

    return output;
}

Signal run (velto::MultirateLinearPhaseEngine& engine, const Signal& input)
{
    int phase = 0;
    return run (engine, input, {64}, phase);
}

// Evaluates the filter's frequency response directly at one point; f is in cycles per sample, so
// 0.5 is the Nyquist frequency.
double magnitudeAt (const std::array<float, 95>& h, double f)
{
    std::complex<double> sum;
    for (size_t k = 0; k < h.size(); ++k)
        sum += static_cast<double> (h[k]) *
               std::polar (1.0, -2.0 * 3.14159265358979323846 * f * static_cast<double> (k));
    return std::abs (sum);
}
} // namespace

TEST (MultirateLinearPhaseEngine, HalfbandTableIsSymmetricWithUnitSumAndADeepStopBand)
{
    const auto& h = velto::halfbandCoefficients();
    double sum = 0.0;

    for (size_t k = 0; k < h.size(); ++k)
    {
        // Exact equality matters here: mirrored taps give a constant delay of 47 samples, on which
        // the latency sums rest.
        EXPECT_EQ (h[k], h[h.size() - 1 - k]) << k;
        sum += h[k];
    }

    EXPECT_NEAR (sum, 1.0, 1.0e-6);
    EXPECT_NEAR (h[47], 0.5f, 1.0e-3f);

    for (size_t k = 0; k < h.size(); ++k)
    {
        // Only the centre tap and its two neighbours may be this large. The comparison also
        // requires h[46] to be positive.
        if (k < 46 || k > 48)
        {
            EXPECT_LT (std::abs (h[k]), h[46]) << k;
        }
    }

    // Both bands stop 0.05 short of 0.25, the Nyquist frequency of the halved rate; the gap
    // between them is the filter's transition and is not checked.
    for (double f = 0.0; f <= 0.2; f += 0.005)
        EXPECT_NEAR (magnitudeAt (h, f), 1.0, 1.0e-5) << "pass band at " << f;

    for (double f = 0.3; f <= 0.5; f += 0.005)
        EXPECT_LT (20.0 * std::log10 (magnitudeAt (h, f)), -100.0) << "stop band at " << f;
}

TEST (MultirateLinearPhaseEngine, TheInterpolatorMatchesTheHalfbandFilterOnAZeroStuffedStream)
{
    velto::HalfbandResampler full;
    velto::HalfbandInterpolator interpolator;
    // The loop stops once 500 samples are used, and a chunk of 64 takes 32, so at most 531 of the
    // 600 are read.
    const auto input = noise (2, 600, 5);
    const int chunkSizes[]{1, 2, 7, 64, 13, 3, 64};
    size_t used = 0;
    int32_t phase = 0;

    for (size_t c = 0; used < 500; ++c)
    {
        const auto n = chunkSizes[c % std::size (chunkSizes)];
        std::vector<std::complex<float>> lower;
        std::vector<std::complex<float>> expected;

        for (int i = 0; i < n; ++i)
        {
            std::complex<float> x;

            // Only even positions of the fast stream carry an input sample; the odd ones stay zero
            // for the full filter, and the interpolator is not given them at all. The phase tells
            // it which kind the chunk starts with: after the first chunk of 1 it is 1, so the
            // chunk of 2 begins with a stuffed zero.
            if ((phase + i) % 2 == 0)
            {
                // One complex sample carries both channels, left as the real part and right as the
                // imaginary part.
                x = {input[0][used], input[1][used]};
                lower.push_back (x);
                ++used;
            }

            expected.push_back (full.process (x));
        }

        std::vector<std::complex<float>> y (static_cast<size_t> (n));
        interpolator.process (lower.data(), static_cast<int32_t> (lower.size()), phase, y.data(), n);
        phase = (phase + n) % 2;

        // Bit for bit, up to the sign of a zero.
        for (size_t i = 0; i < y.size(); ++i)
        {
            ASSERT_EQ (y[i].real(), expected[i].real()) << "chunk " << c << " sample " << i;
            ASSERT_EQ (y[i].imag(), expected[i].imag()) << "chunk " << c << " sample " << i;
        }
    }
}

TEST (MultirateLinearPhaseEngine, ChunkSizesDoNotChangeTheOutput)
{
    // A low rate keeps the latency, and so the test, short.
    constexpr double rate = 12000.0;
    const ConstantMatrix response{{1.5f, 0.25f, -0.25f, 0.5f}};
    // At 12000 Hz there are 4 octave steps, so the latency is 4254 * 16 - 94 = 67970 samples
    // instead of 272162 at 48000 Hz.
    const auto input = noise (2, velto::multirateLatency (rate, 1) + 8000, 17);
    Signal outputs[2];
    const std::vector<int> sizes[2]{{64}, {1, 7, 13, 64, 3}};

    for (int r = 0; r < 2; ++r)
    {
        velto::MultirateLinearPhaseEngine engine;
        engine.build (rate, 1);
        // The cast is needed because user data is passed as a plain void pointer; the callback
        // only reads through it.
        engine.beginRedesign (&ConstantMatrix::callback, const_cast<ConstantMatrix*> (&response));
        int phase = 0;
        outputs[r] = run (engine, input, sizes[r], phase);
    }

    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t t = 0; t < input[0].size(); ++t)
            ASSERT_EQ (outputs[0][ch][t], outputs[1][ch][t]) << ch << " " << t;

    // Guards against a hollow pass, since two silent outputs would also be equal.
    EXPECT_GT (std::abs (outputs[0][1].back()), 0.0f) << "the designed path has reached the output";
}

TEST (MultirateLinearPhaseEngine, StageLengthsAndCrossoverWeights)
{
    EXPECT_EQ (velto::firLengthForStage (0, false), 1025);
    EXPECT_EQ (velto::firLengthForStage (0, true), 1025);
    EXPECT_EQ (velto::firLengthForStage (1, false), 4097);
    EXPECT_EQ (velto::firLengthForStage (2, true), 8193);

    EXPECT_EQ (velto::stageCrossoverWeight (0.1 * 48000.0, 48000.0), 1.0f);
    EXPECT_EQ (velto::stageCrossoverWeight (0.2 * 48000.0, 48000.0), 0.0f);
    EXPECT_NEAR (velto::stageCrossoverWeight (0.16 * 48000.0, 48000.0), 0.5f, 1.0e-6f);

    // The weights of neighbouring stages telescope: they add up to 1 everywhere.
    constexpr double fs = 48000.0;
    for (double f = 1.0; f < fs / 2; f *= 1.07)
    {
        double total = 0.0;
        for (int e = 0; e <= 6; ++e)
        {
            const auto rate = fs / (1 << e);
            // A stage's upper edge uses twice its own rate, which is the rate of the stage before,
            // so it cancels that stage's lower edge. Only the 1 of the first stage and the 0 of
            // the last remain.
            const auto upper = e == 0 ? 1.0 : velto::stageCrossoverWeight (f, 2.0 * rate);
            const auto lower = e == 6 ? 0.0 : velto::stageCrossoverWeight (f, rate);
            total += upper - lower;
        }
        EXPECT_NEAR (total, 1.0, 1.0e-6) << f << " Hz";
    }
}

TEST (MultirateLinearPhaseEngine, BuildLaysOutTheStagesAndAlignment)
{
    velto::MultirateLinearPhaseEngine engine;
    engine.build (48000.0, 1);

    EXPECT_EQ (engine.getLatency(), 272162);
    ASSERT_EQ (engine.getNumStages(), 7);

    // Each delay fills up what the stage's own path lacks of the total. Stage 0 needs 2048 samples
    // for half its filter plus 64, and 272162 - 2112 = 270050. Stage 1 counts at half rate and
    // also pays 94 samples for two half-band passes: (133922 + 2112) * 2 + 94 = 272162. The last
    // stage is the slowest and sets the total, so it waits for nothing.
    const size_t alignment[]{270050, 133922, 65858, 31826, 14810, 6302, 0};
    for (int e = 0; e < 7; ++e)
    {
        const auto& stage = engine.getStage (e);
        EXPECT_EQ (stage.alignDelay.size(), alignment[e]) << "stage " << e;
        EXPECT_EQ (stage.decimation, 1 << e);
        EXPECT_EQ (stage.isLast, e == 6);
        EXPECT_EQ (stage.firLength, e == 6 ? 8193 : 4097);
        // The transform is four times the filter length less one, and the partitions hold 64 taps:
        // 4097 taps need 65, the last with a single tap.
        EXPECT_EQ (stage.fftSize, e == 6 ? 32768 : 16384);
        EXPECT_EQ (stage.convolver->getNumPartitions(), e == 6 ? 129 : 65);
    }

    // At one step per 64 samples this is 28608 samples, about 0.6 seconds at 48 kHz.
    EXPECT_EQ (engine.getDesignSteps(), 447);

    // The same engine is rebuilt each time, so a new build must also replace the previous latency.
    for (const auto& [quality, expected] : {std::pair{-1, 0}, {7, 2}})
    {
        engine.build (48000.0, quality);
        EXPECT_EQ (engine.getLatency(), velto::multirateLatency (48000.0, expected)) << quality;
    }
}

TEST (MultirateLinearPhaseEngine, FlatEngineDelaysByExactlyTheLatency)
{
    for (const auto quality : {1, 2})
    {
        for (const auto& sizes : {std::vector<int>{64}, std::vector<int>{1, 37, 63, 17}})
        {
            velto::MultirateLinearPhaseEngine engine;
            engine.build (48000.0, quality);
            const auto latency = static_cast<size_t> (engine.getLatency());

            // The kernels hold the matrix minus the identity, so this one designs to zeros and the
            // comparison below can be exact instead of within a tolerance.
            ConstantMatrix flat{{1, 0, 0, 1}};
            engine.beginRedesign (&ConstantMatrix::callback, &flat);

            const auto input = noise (2, static_cast<int> (latency) + 3000, 8);
            int phase = 0;
            const auto output = run (engine, input, sizes, phase);
            EXPECT_FALSE (engine.isBusy());

            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t t = 0; t < output[ch].size(); ++t)
                    ASSERT_EQ (output[ch][t], t >= latency ? input[ch][t - latency] : 0.0f)
                        << "quality " << quality << " channel " << ch << " sample " << t;
        }
    }
}

TEST (MultirateLinearPhaseEngine, ADesignedMatrixReachesEveryFrequency)
{
    velto::MultirateLinearPhaseEngine engine;
    engine.build (48000.0, 1);
    const auto latency = static_cast<size_t> (engine.getLatency());

    // Left gets twice itself plus half the right; the right is halved.
    ConstantMatrix response{{2.0f, 0.5f, 0.0f, 0.5f}};
    engine.beginRedesign (&ConstantMatrix::callback, &response);

    // The job ends after 28608 samples and its effect needs up to the latency to come through,
    // about 300770 in all. The part measured below starts at sample 332162, well after that.
    const auto input = noise (2, static_cast<int> (latency) + 80000, 21);
    const auto output = run (engine, input);

    for (int e = 0; e < engine.getNumStages(); ++e)
    {
        const auto& stage = engine.getStage (e);
        for (size_t b = 0; b < stage.bins[0].size(); b += 97)
        {
            const auto f = static_cast<double> (b) * stage.sampleRate / stage.fftSize;
            const auto upper = e == 0 ? 1.0f : velto::stageCrossoverWeight (f, 2.0 * stage.sampleRate);
            const auto lower = stage.isLast ? 0.0f : velto::stageCrossoverWeight (f, stage.sampleRate);
            // The identity is already taken off the diagonal entries: a gain of 2 is stored as 1,
            // while the cross gain of 0.5 stays 0.5. Each is scaled by the stage's share of the
            // crossover.
            ASSERT_FLOAT_EQ (stage.bins[0][b], (upper - lower) * 1.0f) << "stage " << e << " bin " << b;
            ASSERT_FLOAT_EQ (stage.bins[1][b], (upper - lower) * 0.5f) << "stage " << e << " bin " << b;
            ASSERT_EQ (stage.bins[2][b], 0.0f);
        }
    }

    double error = 0.0;
    double energy = 0.0;
    for (size_t t = output[0].size() - 20000; t < output[0].size(); ++t)
    {
        const auto l = input[0][t - latency];
        const auto r = input[1][t - latency];
        const double expected[2]{2.0 * l + 0.5 * r, 0.5 * r};
        for (size_t ch = 0; ch < 2; ++ch)
        {
            error += std::pow (output[ch][t] - expected[ch], 2.0);
            energy += expected[ch] * expected[ch];
        }
    }

    // The error is relative to the energy of the expected signal, so the limit corresponds to -60
    // dB.
    EXPECT_LT (std::sqrt (error / energy), 1.0e-3);
}

TEST (MultirateLinearPhaseEngine, ADesignJobTakesOneStepPerGridPointAndPublishesItsGains)
{
    velto::MultirateLinearPhaseEngine engine;
    engine.build (48000.0, 1);
    ConstantMatrix response{{0.5f, 0, 0, 0.5f}};
    engine.setBakedReduction (2, -4.0f);
    engine.beginRedesign (&ConstantMatrix::callback, &response);

    juce::AudioBuffer<float> chunk (2, 64);
    chunk.clear();
    int steps = 0;

    {
        // The chunk is created before the counter, so only allocations made while the job runs are
        // counted.
        velto::test::AllocationCounter counter;
        // The limit keeps a job that never finishes from hanging the test; the step count below
        // would then fail.
        while (engine.isBusy() && steps < 1000)
        {
            engine.process (chunk, true);
            ++steps;
        }
        EXPECT_EQ (counter.getCount(), 0u);
    }

    EXPECT_EQ (steps, engine.getDesignSteps());

    // These 1500 chunks are two seconds of audio, run without design steps before the reduction is
    // read. It is set as a negative gain and reported as a positive amount.
    for (int i = 0; i < 750 * 2; ++i)
        engine.process (chunk, false);

    EXPECT_NEAR (engine.getBandReduction (2), 4.0f, 1.0e-3f);
    EXPECT_EQ (engine.getBandReduction (3), 0.0f);
}

TEST (MultirateLinearPhaseEngine, ResetDuringAJobKeepsTheOldKernels)
{
    velto::MultirateLinearPhaseEngine engine;
    engine.build (48000.0, 1);
    const auto latency = static_cast<size_t> (engine.getLatency());

    ConstantMatrix response{{2.0f, 0, 0, 2.0f}};
    engine.setBakedReduction (0, -3.0f);
    engine.beginRedesign (&ConstantMatrix::callback, &response);
    // Runs 100 of the 447 steps, so the job is certain to be unfinished. The output is not needed.
    run (engine, Signal (2, std::vector<float> (64 * 100)));
    ASSERT_TRUE (engine.isBusy());

    engine.reset();
    EXPECT_FALSE (engine.isBusy());
    // The reduction set for the abandoned job must not show up either.
    EXPECT_EQ (engine.getBandReduction (0), 0.0f);

    // The kernels are still the zero ones of the build: a pure delay.
    const auto input = noise (2, static_cast<int> (latency) + 1000, 5);
    const auto output = run (engine, input);
    // Had the abandoned matrix taken effect, the output would be twice the input.
    for (size_t t = latency; t < output[0].size(); ++t)
        ASSERT_EQ (output[0][t], input[0][t - latency]) << t;
}

TEST (MultirateLinearPhaseEngine, AMonoChunkWritesOnlyTheLeftChannel)
{
    velto::MultirateLinearPhaseEngine engine;
    engine.build (48000.0, 0);
    const auto latency = static_cast<size_t> (engine.getLatency());

    // With a single channel, run hands over a one-channel buffer, so the engine has to manage
    // without a right channel for input or output.
    auto input = noise (1, static_cast<int> (latency) + 500, 6);
    const auto output = run (engine, input);
    for (size_t t = latency; t < output[0].size(); ++t)
        ASSERT_EQ (output[0][t], input[0][t - latency]) << t;
}

TEST (MultirateLinearPhaseEngine, TheSplitDesignTransformGivesTheWholeTransformsTaps)
{
    // The design transforms run as two half-size ones in two steps; the taps must be those of
    // the one whole transform, to float rounding, for every stage and matrix entry.
    struct Tilt
    {
        static void callback (float f, double, float* out, void*)
        {
            // The clamp keeps the logarithm finite for the bin at 0 Hz. The four entries follow
            // different curves, so mixed-up entries would show.
            const auto x = std::log2 (std::max (f, 1.0f) / 1000.0f);
            out[0] = 1.0f + 0.5f * std::sin (x);
            out[1] = 0.25f * std::cos (3.0f * x);
            out[2] = 0.1f * std::sin (2.0f * x);
            out[3] = 2.0f - 0.3f * x * x / (1.0f + x * x);
        }
    };

    for (const auto rate : {48000.0, 192000.0})
    {
        velto::MultirateLinearPhaseEngine engine;
        engine.build (rate, 1);
        engine.beginRedesign (&Tilt::callback, nullptr);
        juce::AudioBuffer<float> chunk (2, 64);

        for (int i = 0; engine.isBusy() && i < 100000; ++i)
        {
            // The engine writes its output into the chunk, so it is cleared each time to keep the
            // input silent.
            chunk.clear();
            engine.process (chunk, true);
        }

        ASSERT_FALSE (engine.isBusy());
        for (int32_t index = 0; index < engine.getNumStages(); ++index)
        {
            const auto& stage = engine.getStage (index);

            int order = 0;
            // Finds the exponent of the transform size, 14 for 16384 and 15 for 32768.
            while ((1 << order) < stage.fftSize)
                ++order;

            auto whole = velto::makeFft (order);
            // The real-only inverse transform works in place and needs room for twice its size in
            // floats.
            std::vector<float> buffer (static_cast<size_t> (2 * stage.fftSize));
            const auto n = stage.fftSize;
            const auto z = (stage.firLength - 1) / 2;

            for (size_t e = 0; e < 4; ++e)
            {
                std::fill (buffer.begin(), buffer.end(), 0.0f);
                // The bins are real, so only the even slots of the interleaved spectrum are filled
                // and the imaginary parts stay zero. The result is therefore symmetric around
                // sample 0.
                for (int32_t b = 0; b <= n / 2; ++b)
                    buffer[static_cast<size_t> (2 * b)] = stage.bins[e][static_cast<size_t> (b)];

                whole->performRealOnlyInverseTransform (buffer.data());
                float largest = 0.0f;
                std::vector<float> expected (static_cast<size_t> (stage.firLength));

                for (int32_t i = 0; i < stage.firLength; ++i)
                {
                    // Moves the centre from sample 0 to tap z. For 4097 taps z is 2048, so tap 0
                    // averages samples 14336 and 2048 of a 16384-point result. At the centre k is
                    // 0, and the modulo brings index n back to 0.
                    const auto k = std::abs (i - z);
                    const auto mirrored =
                        buffer[static_cast<size_t> ((n - k) % n)] + buffer[static_cast<size_t> (k)];
                    expected[static_cast<size_t> (i)] =
                        0.5f * mirrored * stage.taper[static_cast<size_t> (i)];
                    largest = std::max (largest, std::abs (expected[static_cast<size_t> (i)]));
                }

                // The tolerance below scales with the largest tap, so an all-zero filter would
                // make the comparison meaningless.
                ASSERT_GT (largest, 0.0f) << "entry " << e;

                for (size_t i = 0; i < expected.size(); ++i)
                    ASSERT_NEAR (stage.taps[e][i], expected[i], 1.0e-6f * largest)
                        << "rate " << rate << ", stage " << index << ", entry " << e << ", tap " << i;
            }
        }
    }
}
