// The spectrum analyser's thread cost per instance, and the transform behind juce::dsp::FFT
// (FFTW) against JUCE's own portable transform, timed in the same run.

#include "engine/SharedFft.h"
#include "engine/SpectrumAnalyser.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

// JUCE's portable transform, compiled a second time into a namespace of our own with the FFTW
// switch off: the plug-in's build only ever sees FFTW, so this is the one place the two can
// be compared. Nothing of it reaches the plug-in.
namespace velto_bench_fallback
{
using namespace ::juce;

namespace dsp
{
using namespace ::juce::dsp;
}
} // namespace velto_bench_fallback

#pragma push_macro("JUCE_DSP_USE_STATIC_FFTW")
#undef JUCE_DSP_USE_STATIC_FFTW
#define JUCE_DSP_USE_STATIC_FFTW 0
#define juce velto_bench_fallback
// clang-format off
#include <juce_dsp/frequency/juce_FFT.h>
#include <juce_dsp/frequency/juce_FFT.cpp>
// clang-format on
#undef juce
#pragma pop_macro("JUCE_DSP_USE_STATIC_FFTW")

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchHop = 800; // the hop at 48 kHz

std::vector<float> noise (int size)
{
    juce::Random random (1);
    std::vector<float> values ((size_t)size);

    for (auto& v : values)
        v = random.nextFloat() * 2.0f - 1.0f;

    return values;
}

// One hop of audio in, one analysis out: what the analyser thread does 60 times a second.
// "corePercent" is the share of one core an instance keeps busy at 48 kHz.
void analyserHop (benchmark::State& state)
{
    const auto analyser = std::make_unique<velto::SpectrumAnalyser>();
    const velto::SpectrumAnalyser::ScopedReader reader (*analyser);
    analyser->resolution.store ((int32_t)state.range (0));

    const auto samples = noise (benchHop);
    juce::AudioBuffer<float> block (2, benchHop);

    for (int ch = 0; ch < 2; ++ch)
        block.copyFrom (ch, 0, samples.data(), benchHop);

    // Full history and the resolution applied before timing starts.
    for (int hop = 0; hop < velto::SpectrumAnalyser::historySize / benchHop + 2; ++hop)
    {
        analyser->pushSamples (block, block);
        analyser->drainQueue();
    }

    const auto begin = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        analyser->pushSamples (block, block);
        benchmark::DoNotOptimize (analyser->drainQueue());
    }

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    const auto audioSeconds = (double)state.iterations() * benchHop / benchRate;
    state.counters["corePercent"] = 100.0 * elapsed.count() / audioSeconds;
    state.SetLabel ((juce::String (2048 << state.range (0)) + "-point large transform").toStdString());
}

BENCHMARK (analyserHop)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);

double threadCpuSeconds (clockid_t clock)
{
    timespec t{};
    clock_gettime (clock, &t);
    return (double)t.tv_sec + 1.0e-9 * (double)t.tv_nsec;
}

// One instance as a host runs it: its own analyser thread, 512-sample blocks pushed in real
// time at 48 kHz, default resolution, with the editor closed (no reader) or open. "corePercent"
// is the CPU time of the analyser thread over the wall time; "pushPercent" the audio thread's
// share spent handing blocks over. Timed by the thread's own CPU clock, so a busy machine
// stretches nothing but the run.
void analyserInstance (benchmark::State& state)
{
    constexpr int blockSize = 512;
    constexpr double seconds = 3.0;
    const auto editorOpen = state.range (0) != 0;

    const auto analyser = std::make_unique<velto::SpectrumAnalyser>();
    std::optional<velto::SpectrumAnalyser::ScopedReader> reader;

    if (editorOpen)
        reader.emplace (*analyser);

    analyser->prepare (benchRate);

    clockid_t analyserClock{};

    if (pthread_getcpuclockid ((pthread_t)analyser->getThreadId(), &analyserClock) != 0)
    {
        state.SkipWithError ("no CPU clock for the analyser thread");
        return;
    }

    const auto samples = noise (blockSize);
    juce::AudioBuffer<float> block (2, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        block.copyFrom (ch, 0, samples.data(), blockSize);

    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
        std::chrono::duration<double> (blockSize / benchRate));
    const auto play = [&] (double duration, double& pushSeconds)
    {
        const auto blocks = (int)(duration * benchRate / blockSize);
        auto next = std::chrono::steady_clock::now();

        for (int b = 0; b < blocks; ++b)
        {
            std::this_thread::sleep_until (next);
            next += period;

            const auto start = std::chrono::steady_clock::now();
            analyser->pushSamples (block, block);
            pushSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }
    };

    // A full history first: from then on every hop costs what it will.
    auto warmUp = 0.0;
    play (0.5, warmUp);

    auto cpu = 0.0, wall = 0.0, push = 0.0;
    const auto passesBefore = analyser->getLoopPasses();

    for (auto _ : state)
    {
        const auto cpuBefore = threadCpuSeconds (analyserClock);
        const auto wallBefore = std::chrono::steady_clock::now();
        play (seconds, push);
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
        cpu += threadCpuSeconds (analyserClock) - cpuBefore;
    }

    state.counters["corePercent"] = 100.0 * cpu / wall;
    state.counters["pushPercent"] = 100.0 * push / wall;
    state.counters["wakesPerSecond"] = (double)(analyser->getLoopPasses() - passesBefore) / wall;
    state.SetLabel (editorOpen ? "editor open" : "editor closed (goal <= 0.05 %)");
}

BENCHMARK (analyserInstance)->Arg (0)->Arg (1)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

// The analyser's call: an in-place real forward transform of non-negative frequencies. The
// input is restored every iteration (both transforms pay the same copy).
template <typename Transform>
void forwardTransform (benchmark::State& state, const Transform& fft, int size)
{
    const auto input = noise (size);
    std::vector<float> data (2 * (size_t)size);

    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), data.begin());
        fft.performRealOnlyForwardTransform (data.data(), true);
        benchmark::DoNotOptimize (data.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * size);
}

void fftwForward (benchmark::State& state)
{
    const auto order = (int)state.range (0);
    const auto fft = velto::makeFft (order);
    forwardTransform (state, *fft, 1 << order);
}

void juceFallbackForward (benchmark::State& state)
{
    const auto order = (int)state.range (0);
    const velto_bench_fallback::dsp::FFT fft (order);
    forwardTransform (state, fft, 1 << order);
}

BENCHMARK (fftwForward)->Arg (11)->Arg (14)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (juceFallbackForward)->Arg (11)->Arg (14)->Arg (15)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
