/*
 * Feeds known signals through the linear-phase engine and compares the output with the input
 * delayed by the latency and mixed by a 2x2 gain matrix, or with a kernel worked out on the spot.
 * A redesign starts with beginRedesign, advances in process calls that carry a budget of 64 until
 * isBusy turns false, and then glides into the audio over the following hops. Tests that measure
 * the finished design therefore run plenty of extra samples before they look at the output.
 */
#include "engine/SingleRateLinearPhaseEngine.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using velto::test::noise;

constexpr int32_t latency = velto::SingleRateLinearPhaseEngine::latency;

// A response that is the same at all frequencies and also records how it was asked. It is handed
// to the engine by pointer, so it has to outlive the job that uses it.
struct ConstantMatrix
{
    // Indexed as 2 * output + input: gains[1] is what the right input adds to the left output,
    // gains[2] what the left input adds to the right.
    float gains[4];
    float firstFrequency = -1.0f;
    int calls = 0;

    static void callback (float freq, double, float* out, void* userData)
    {
        auto& self = *static_cast<ConstantMatrix*> (userData);
        if (self.calls++ == 0)
            self.firstFrequency = freq;
        for (int i = 0; i < 4; ++i)
            out[i] = self.gains[i];
    }
};

// redesignAll runs without a callback and leaves a flat design, so a new engine is a pure delay.
// The tests take that as their starting point.
std::unique_ptr<velto::SingleRateLinearPhaseEngine> makeEngine (int channels = 2, int blockSize = 512,
                                                                double rate = 48000.0)
{
    auto engine = std::make_unique<velto::SingleRateLinearPhaseEngine>();
    engine->prepare ({rate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels)});
    engine->redesignAll (rate);
    return engine;
}

// Runs the signal through in calls of the given sizes (cycled), with the path's budget on
// every call that ends a 64-sample grid point.
std::vector<std::vector<float>> run (velto::SingleRateLinearPhaseEngine& engine,
                                     const std::vector<std::vector<float>>& input,
                                     const std::vector<int>& callSizes)
{
    // The length comes from the first channel, so all channels must be equally long, and the
    // pointer array below holds two channels at most.
    const auto channels = static_cast<int> (input.size());
    const auto length = static_cast<int> (input[0].size());
    auto output = input;
    int phase = 0;

    for (int start = 0, call = 0; start < length; ++call)
    {
        const auto n = std::min (callSizes[static_cast<size_t> (call) % callSizes.size()], length - start);
        float* pointers[2]{};
        for (int ch = 0; ch < channels; ++ch)
            pointers[ch] = output[static_cast<size_t> (ch)].data() + start;

        juce::AudioBuffer<float> chunk (pointers, channels, n);
        // The grid phase starts at 0 in each run, so it matches the engine's own count only if the
        // samples processed before are a multiple of 64. With sizes 1, 37, 100 the phase goes 1,
        // 38, 138: the third call gets the budget and 10 is carried over. A call that crosses
        // several grid points still gets one budget of 64.
        phase += n;
        const auto onGrid = phase >= 64;
        phase %= 64;
        engine.process (chunk, onGrid ? 64 : 0);
        start += n;
    }

    return output;
}

// Returns void because gtest's fatal assertions need that; a failure here leaves this helper but
// not the calling test.
void designAndSettle (velto::SingleRateLinearPhaseEngine& engine, ConstantMatrix& response)
{
    engine.beginRedesign (&ConstantMatrix::callback, &response, 48000.0);
    // 48000 samples make 750 calls, far more than the job takes. The rest lets the glide, with its
    // time constant of 25 ms, die out and fills the engine's history with zeros.
    const auto silence = std::vector<std::vector<float>> (2, std::vector<float> (48000));
    run (engine, silence, {64});
    ASSERT_FALSE (engine.isBusy());
}
} // namespace

TEST (SingleRateLinearPhaseEngine, FlatDesignDelaysByTheLatencyInAnyCallSize)
{
    // The second set never lines up with the 64-sample grid for long and has calls both shorter
    // and longer than a grid step.
    for (const auto& sizes : {std::vector<int>{64}, std::vector<int>{1, 37, 100, 511, 3}})
    {
        auto engine = makeEngine();
        const auto input = noise (2, 3 * latency, 4);
        const auto output = run (*engine, input, sizes);

        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t t = 0; t < input[ch].size(); ++t)
                ASSERT_NEAR (output[ch][t], t >= latency ? input[ch][t - latency] : 0.0f, 2.0e-5f)
                    << "channel " << ch << " sample " << t << " first call " << sizes[0];
    }
}

TEST (SingleRateLinearPhaseEngine, AnImpulseComesOutAtTheLatencyOnItsOwnChannel)
{
    auto engine = makeEngine();
    std::vector<std::vector<float>> input (2, std::vector<float> (2 * latency));
    input[0][0] = 1.0f;
    const auto output = run (*engine, input, {64});

    // The flat kernel must gather the whole impulse in one sample, while the silent right channel
    // shows that nothing leaks across.
    EXPECT_NEAR (output[0][latency], 1.0f, 1.0e-5f);
    for (size_t t = 0; t < output[1].size(); ++t)
        ASSERT_NEAR (output[1][t], 0.0f, 1.0e-6f) << t;
}

TEST (SingleRateLinearPhaseEngine, DesignsConstantMatricesFromTheCallback)
{
    // The expected mix is spelled out apart from the gains because they differ in the last case:
    // gains that are NaN or infinite must give silence, not spread through the transform.
    struct Case
    {
        const char* name;
        float gains[4];
        float fromLeft[2];
        float fromRight[2];
    };

    for (const auto& c :
         {Case{"double", {2, 0, 0, 2}, {2, 0}, {0, 2}}, Case{"swap", {0, 1, 1, 0}, {0, 1}, {1, 0}},
          Case{"not finite", {NAN, 0, 0, INFINITY}, {0, 0}, {0, 0}}})
    {
        auto engine = makeEngine();
        ConstantMatrix response{{c.gains[0], c.gains[1], c.gains[2], c.gains[3]}};
        designAndSettle (*engine, response);
        // Bin 0 is asked for at 1 Hz rather than 0 Hz, so a callback may take the logarithm of its
        // frequency.
        EXPECT_EQ (response.firstFrequency, 1.0f) << c.name;
        EXPECT_EQ (response.calls, velto::SingleRateLinearPhaseEngine::numBins) << c.name;

        const auto input = noise (2, 2 * latency, 9);
        const auto output = run (*engine, input, {64});

        // Compares the last 2000 samples, when the delay line has long been filled with noise. The
        // index t - latency stays non-negative as long as the latency is at least 2000.
        for (size_t out = 0; out < 2; ++out)
            for (size_t t = 2 * latency - 2000; t < output[out].size(); ++t)
            {
                const auto expected =
                    c.fromLeft[out] * input[0][t - latency] + c.fromRight[out] * input[1][t - latency];
                ASSERT_NEAR (output[out][t], expected, 1.0e-4f)
                    << c.name << " output " << out << " sample " << t;
            }
    }
}

TEST (SingleRateLinearPhaseEngine, AJobSpansTwentyTwoOrTwentyThreeGridCalls)
{
    auto engine = makeEngine (2, 64);
    ConstantMatrix response{{1, 0, 0, 1}};
    juce::AudioBuffer<float> chunk (2, 64);

    for (const auto offset : {0, 5, 15})
    {
        // Calls without a budget move the audio on, but no job is running yet. They shift where in
        // the 16-call hop the next job starts; the engine is shared, so the shifts add up over the
        // three rounds.
        for (int i = 0; i < offset; ++i)
            engine->process (chunk, 0);

        engine->beginRedesign (&ConstantMatrix::callback, &response, 48000.0);
        int calls = 0;
        // The bound of 100 ends the loop if a job never finishes, and the upper limit below then
        // fails.
        while (engine->isBusy() && calls < 100)
        {
            chunk.clear();
            engine->process (chunk, 64);
            ++calls;
        }

        EXPECT_GE (calls, 22) << "offset " << offset;
        EXPECT_LE (calls, 23) << "offset " << offset;
    }
}

TEST (SingleRateLinearPhaseEngine, TheFirstHopAfterACommitCrossfadesToTheMovedKernels)
{
    // A constant input reads the kernels' gain at 0 Hz: 1 before the commit of a doubling
    // design; over the next hop it moves linearly to the gain after one glide step, 1 + a.
    auto engine = makeEngine (2, 64);
    const std::vector<std::vector<float>> ones (2, std::vector<float> (64, 1.0f));
    std::vector<float> output;

    // Processing is in place, so each call needs a fresh copy of the ones. The left channel alone
    // is collected.
    const auto feed = [&] (int32_t budget)
    {
        auto block = ones;
        float* pointers[2]{block[0].data(), block[1].data()};
        juce::AudioBuffer<float> chunk (pointers, 2, 64);
        engine->process (chunk, budget);
        output.insert (output.end(), block[0].begin(), block[0].end());
    };

    for (int i = 0; i < 2 * latency / 64; ++i)
        feed (0);

    ConstantMatrix response{{2, 0, 0, 2}};
    engine->beginRedesign (&ConstantMatrix::callback, &response, 48000.0);
    while (engine->isBusy())
        feed (64);
    // 64 calls are 4096 samples, or four hops, enough to record the hop in which the change
    // appears from start to end.
    for (int i = 0; i < 64; ++i)
        feed (0);

    // Past the latency the output is 1 until the change.
    auto first = static_cast<size_t> (latency);
    // The search finds the very first changed sample: its weight is 1/1024, so the gain is already
    // about 1.00056, well outside the tolerance. If nothing changes, the index runs to the end and
    // the size check below fails.
    while (first < output.size() && std::abs (output[first] - 1.0f) < 1.0e-5f)
        ++first;

    ASSERT_EQ (first % 1024, 0u) << "the change starts with a hop";
    ASSERT_LT (first + 1024, output.size());

    // One glide step covers a hop of 1024 samples with a time constant of 1200, so a is about
    // 0.574. The output is then 1.287 halfway through the hop and 1.574 at its last sample, where
    // w reaches exactly 1.
    const auto a = 1.0f - std::exp (-1024.0f / (0.025f * 48000.0f));
    for (size_t k = 0; k < 1024; ++k)
    {
        const auto w = static_cast<float> (k + 1) / 1024.0f;
        ASSERT_NEAR (output[first + k], (1.0f - w) + w * (1.0f + a), 1.0e-5f) << k;
    }
}

TEST (SingleRateLinearPhaseEngine, ResetDuringAJobKeepsTheOldKernels)
{
    auto engine = makeEngine();
    // An all-zero design would silence the output, so any part of it that survived the reset would
    // show.
    ConstantMatrix response{{0, 0, 0, 0}};
    engine->beginRedesign (&ConstantMatrix::callback, &response, 48000.0);
    // 640 samples are ten grid calls, fewer than the 22 a job needs, so the reset falls in the
    // middle of it.
    const auto silence = std::vector<std::vector<float>> (2, std::vector<float> (640));
    run (*engine, silence, {64});
    ASSERT_TRUE (engine->isBusy());

    engine->reset();
    EXPECT_FALSE (engine->isBusy());

    const auto input = noise (2, 2 * latency, 2);
    const auto output = run (*engine, input, {64});
    for (size_t t = latency; t < output[0].size(); ++t)
        ASSERT_NEAR (output[0][t], input[0][t - latency], 2.0e-5f) << t;
}

TEST (SingleRateLinearPhaseEngine, AMonoEngineClearsTheSecondChannel)
{
    auto engine = makeEngine (1);
    // The second channel carries noise on purpose: the engine has to overwrite it with exact
    // zeros, not leave it as it was.
    const auto input = noise (2, 2 * latency, 3);
    const auto output = run (*engine, input, {64});

    for (size_t t = 0; t < output[0].size(); ++t)
    {
        ASSERT_NEAR (output[0][t], t >= latency ? input[0][t - latency] : 0.0f, 2.0e-5f) << t;
        ASSERT_EQ (output[1][t], 0.0f) << t;
    }
}

TEST (SingleRateLinearPhaseEngine, PublishesTheBakedGainsInStepWithTheAudio)
{
    auto engine = makeEngine();
    ConstantMatrix response{{0.5f, 0, 0, 0.5f}};
    // Set before the job starts, so that its design takes them in. A gain of -6 dB is read back as
    // a reduction of +6.
    engine->setDynamicGain (3, -6.0f);
    engine->setDynamicGain (24, -3.0f);
    engine->beginRedesign (&ConstantMatrix::callback, &response, 48000.0);

    // The commit happens within 23 grid points; its gains reach the output, and the
    // published values, only with the hop that follows it, gliding in with the kernels.
    juce::AudioBuffer<float> chunk (2, 64);
    chunk.clear();
    while (engine->isBusy())
        engine->process (chunk, 64);
    EXPECT_EQ (engine->getBandReduction (3), 0.0f);

    const auto more = std::vector<std::vector<float>> (2, std::vector<float> (48000));
    run (*engine, more, {64});
    EXPECT_NEAR (engine->getBandReduction (3), 6.0f, 1.0e-3f);
    EXPECT_EQ (engine->getBandReduction (2), 0.0f);
}

TEST (SingleRateLinearPhaseEngine, ProcessingAllocatesNothingDuringAJob)
{
    auto engine = makeEngine (2, 64);
    ConstantMatrix response{{2, 0, 0, 2}};
    engine->beginRedesign (&ConstantMatrix::callback, &response, 48000.0);
    juce::AudioBuffer<float> chunk (2, 64);

    // Counting starts after the setup, which may allocate. The 200 calls cover the job, its commit
    // and several hops of gliding.
    velto::test::AllocationCounter counter;
    for (int i = 0; i < 200; ++i)
        engine->process (chunk, 64);

    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_FALSE (engine->isBusy());
}

TEST (SingleRateLinearPhaseEngine, TheOutputDoesNotDependOnTheCallSizesWhileDesignsCommitAndGlide)
{
    // Calls of 64 samples carry a design step whenever a job runs; smaller calls leave calls
    // between the grid points free for the coming hop's work. Design steps land on the same
    // samples either way, so any work done ahead on stale kernels or spectra shows here.
    const std::vector<ConstantMatrix> matrices{
        {{2, 0, 0, 2}}, {{0.5f, 0.25f, 0, 1}}, {{0, 1, 1, 0}}, {{1, 0, 0, 1}}, {{0.25f, 0, 0.5f, 3}}};
    const auto input = noise (2, 40000, 7);

    const auto render = [&] (int callSize)
    {
        auto engine = makeEngine (2, 64);
        auto output = input;
        // A copy for each render, since the callback writes its counters into the matrices. The
        // vector is never resized, so the pointers given to the engine stay valid.
        auto designs = matrices;
        size_t job = 0;

        for (int start = 0; start + 64 <= static_cast<int> (input[0].size()); start += 64)
        {
            // Starts are tried at each third grid point. A job of 22 or 23 calls is therefore
            // followed by the next one 24 calls (1536 samples) after its start, which makes the
            // starts alternate between the beginning and the middle of a hop.
            if (!engine->isBusy() && start % 192 == 0)
            {
                engine->beginRedesign (&ConstantMatrix::callback, &designs[job % designs.size()], 48000.0);
                ++job;
            }

            // The call size must divide 64; otherwise no call would end exactly on the grid point
            // and the job would never get its budget.
            for (int offset = 0; offset < 64; offset += callSize)
            {
                float* pointers[2]{output[0].data() + start + offset, output[1].data() + start + offset};
                juce::AudioBuffer<float> chunk (pointers, 2, callSize);
                engine->process (chunk, offset + callSize == 64 ? 64 : 0);
            }
        }

        return output;
    };

    const auto reference = render (64);

    for (const auto callSize : {32, 16, 8})
    {
        const auto output = render (callSize);

        // Exact equality, not a tolerance: the call size may change when work is done, but not a
        // single bit of the result.
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t t = 0; t < output[ch].size(); ++t)
                ASSERT_EQ (output[ch][t], reference[ch][t])
                    << "calls of " << callSize << ", channel " << ch << ", sample " << t;
    }
}

TEST (SingleRateLinearPhaseEngine, AboveFortyEightKilohertzTheSplitTransformGivesTheWholeKernels)
{
    // Above 48 kHz a kernel's long inverse transform runs as two half-size ones in two steps.
    // The impulse response must be the kernel of the one whole transform, to float rounding.
    struct Tilt
    {
        // Varies smoothly with the octaves from 1 kHz: at 2 kHz x is 1, so out[0] is about 1.42
        // and out[2] about -0.198. It keeps no state, hence the null user data.
        static void callback (float f, double, float* out, void*)
        {
            const auto x = std::log2 (std::max (f, 1.0f) / 1000.0f);
            out[0] = 1.0f + 0.5f * std::sin (x);
            out[1] = 0.0f;
            out[2] = 0.2f * std::cos (3.0f * x);
            out[3] = 1.0f;
        }
    };

    constexpr double rate = 96000.0;
    constexpr auto n = velto::SingleRateLinearPhaseEngine::fftSize;
    constexpr auto taps = velto::SingleRateLinearPhaseEngine::kernelLength;
    auto engine = makeEngine (2, 64, rate);
    engine->beginRedesign (&Tilt::callback, nullptr, rate);
    juce::AudioBuffer<float> chunk (2, 64);

    for (int i = 0; engine->isBusy() && i < 1000; ++i)
    {
        chunk.clear();
        engine->process (chunk, 64);
    }

    ASSERT_FALSE (engine->isBusy());
    // Silence while the glide runs out, so that the impulse below meets the final kernels.
    run (*engine, std::vector<std::vector<float>> (2, std::vector<float> (96000)), {64});

    std::vector<std::vector<float>> impulse (2, std::vector<float> (2 * latency + taps));
    impulse[0][0] = 1.0f;
    const auto output = run (*engine, impulse, {64});

    const auto centre = (taps - 1) / 2;
    const auto edge = velto::besselI0 (8.0f);

    // The impulse enters on the left, so just the two entries fed by the left input can be heard:
    // 0 on the left output and 2 on the right.
    for (const auto entry : {0, 2})
    {
        std::vector<float> spectrum (2 * n);

        for (int k = 0; k <= n / 2; ++k)
        {
            float gains[4]{};
            Tilt::callback (k == 0 ? 1.0f : static_cast<float> (k * rate / n), rate, gains, nullptr);
            const auto value = gains[entry];
            // Multiplying bin k by (-j)^k delays the response by n / 4 samples, which turns a
            // kernel centred on sample 0 into a causal one.
            const float phase[4][2]{{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
            spectrum[static_cast<size_t> (2 * k)] = value * phase[k & 3][0];
            spectrum[static_cast<size_t> (2 * k + 1)] = value * phase[k & 3][1];
        }

        velto::makeFft (velto::SingleRateLinearPhaseEngine::fftOrder)
            ->performRealOnlyInverseTransform (spectrum.data());
        std::vector<float> kernel (taps);
        float largest = 0.0f;

        for (int i = 0; i < taps; ++i)
        {
            const auto x = static_cast<float> (i - centre) / static_cast<float> (centre);
            // A Kaiser window with beta 8, scaled to 1 at the centre tap. At the end taps x is -1
            // or 1, and the clamp keeps the root's argument from going below zero.
            const auto window = velto::besselI0 (8.0f * std::sqrt (std::max (0.0f, 1.0f - x * x))) / edge;
            kernel[static_cast<size_t> (i)] = spectrum[static_cast<size_t> (i)] * window;
            largest = std::max (largest, std::abs (kernel[static_cast<size_t> (i)]));
        }

        const auto& heard = output[static_cast<size_t> (entry / 2)];

        // The first tap is heard 1024 samples, one hop, after the impulse. The tolerance scales
        // with the largest tap, so both entries are held to the same relative precision.
        for (size_t i = 0; i < kernel.size(); ++i)
            ASSERT_NEAR (heard[1024 + i], kernel[i], 2.0e-6f * largest) << "entry " << entry << ", tap " << i;
    }
}
