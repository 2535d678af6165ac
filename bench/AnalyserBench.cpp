// The spectrum analyser's thread cost per instance, and the transform behind juce::dsp::FFT
// (FFTW) against JUCE's own portable transform, timed in the same run.

#include "engine/SharedFft.h"
#include "engine/SpectrumAnalyser.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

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

// The analyser's call: an in-place real forward transform of non-negative frequencies. The
// input is restored every iteration (both transforms pay the same copy).
template <typename Transform>
void forwardTransform (benchmark::State& state, Transform& fft, int size)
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
    velto_bench_fallback::dsp::FFT fft (order);
    forwardTransform (state, fft, 1 << order);
}

BENCHMARK (fftwForward)->Arg (11)->Arg (14)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (juceFallbackForward)->Arg (11)->Arg (14)->Arg (15)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
