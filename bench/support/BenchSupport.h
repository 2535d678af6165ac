#pragma once

#include "engine/BandChoices.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <string>
#include <vector>

// What the engine benchmarks share: their signal, their 24 band frequencies, the biquad
// baseline every ratio is taken against (measured in the same run, so the ratios hold on a
// busy machine) and the timing of single blocks against their real-time budget.
namespace velto_bench
{
constexpr double hostRate = 48000.0;
constexpr int secondOfAudio = 48000;

/** Band k of 24, spread evenly on a log scale from 30 Hz to 18 kHz. */
float bandFrequency (int k);

/** Uniform noise at -12 dBFS peak, the same for a seed on every run. */
juce::AudioBuffer<float> makeNoise (int channels, int samples, int seed);

/** The baseline: 24 framework biquads per channel over the samples of twice the host rate, a
    second of audio per iteration in host blocks of range (1) samples. */
void biquadBaseline (benchmark::State& state);

/** A block's time on the wall clock and on the thread's own CPU clock. On a shared machine the
    wall clock includes the time the scheduler gave to others; the CPU clock is the engine's own
    need. */
struct BlockTime
{
    double wall = 0.0;
    double cpu = 0.0;
};

class BlockTimes
{
public:
    void add (BlockTime time);

    /** Worst block and 99.9th percentile (CPU clock, and the wall clock beside them) as shares
        of the block's budget, as the benchmark's counters. */
    void report (benchmark::State& state, int blockSize, double rate = hostRate);

private:
    std::vector<double> wall, cpu;
};

double threadCpuSeconds();

template <typename Work>
BlockTime timeOf (Work&& work)
{
    const auto cpuBegin = threadCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    work();
    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
    return {wall, threadCpuSeconds() - cpuBegin};
}

/** Keeps each run's CPU time and block figures (-1 where a run has none), so that a summary can
    be printed after the framework's own table. */
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    struct Result
    {
        std::string name;
        std::string label;
        double cpuSeconds;
        double worstPct;
        double p999Pct;
    };

    void ReportRuns (const std::vector<Run>& reports) override;

protected:
    std::vector<Result> results;
};

/** The usual benchmark main with a reporter that prints a summary after the runs. */
template <typename Reporter>
int runWithSummary (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
} // namespace velto_bench
