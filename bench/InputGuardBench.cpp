// What the engine's test for NaN and infinite input samples costs per block, beside the whole
// engine's time for the same block with 24 static bells (48 kHz stereo, 512 samples). The
// engine row includes the check; the summary after the usual output gives its share.

#include "bench/support/BenchSupport.h"
#include "engine/EqualiserEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

juce::AudioBuffer<float> makeNoise()
{
    return velto_bench::makeNoise (2, blockSize, 1);
}

// A clean block: the case of every block in practice, where the check only reads.
void guardCleanBlock (benchmark::State& state)
{
    const auto input = makeNoise();
    auto work = input;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (EqualiserEngine::silenceNonFinite (work, 2, blockSize));
        benchmark::ClobberMemory();
    }

    state.SetLabel ("check, clean block");
}

// A block with one NaN: the check reads the channel again and writes the zero.
void guardPoisonedBlock (benchmark::State& state)
{
    const auto input = makeNoise();
    auto work = input;

    for (auto _ : state)
    {
        work.setSample (0, 100, std::nanf (""));
        benchmark::DoNotOptimize (EqualiserEngine::silenceNonFinite (work, 2, blockSize));
        benchmark::ClobberMemory();
    }

    state.SetLabel ("check, one NaN in the block");
}

void engineStaticBells (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    EqualiserEngine engine;
    engine.prepare ({fs, blockSize, 2});
    // The analyser's own thread has a benchmark of its own.
    engine.analyser.stopThread (-1);

    for (int k = 0; k < velto::numBands; ++k)
    {
        auto& band = engine.bands[static_cast<size_t> (k)];
        const auto freq = 30.0f * std::pow (600.0f, static_cast<float> (k) / 23.0f);

        if (band.setParameters (BandType::bell, true, freq, k % 2 == 0 ? 3.0f : -3.0f, 1.0f, false, 0, 0,
                                true, false, 6.0f, -30.0f, false, false, false))
            band.updateCoefficients (2.0 * fs);
    }

    const auto input = makeNoise();
    juce::AudioBuffer<float> work (2, blockSize);

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, input, ch, 0, blockSize);

        engine.process (work, nullptr);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    state.SetLabel ("engine, 24 static bells");
}

BENCHMARK (guardCleanBlock)->Unit (benchmark::kNanosecond);
BENCHMARK (guardPoisonedBlock)->Unit (benchmark::kNanosecond);
BENCHMARK (engineStaticBells)->Unit (benchmark::kNanosecond);

class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns (reports);

        for (const auto& run : reports)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                nanoseconds[run.benchmark_name()] =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit) * 1.0e9;
    }

    void printSummary() const
    {
        const auto engine = nanoseconds.find ("engineStaticBells");

        if (engine == nanoseconds.end() || engine->second <= 0.0)
            return;

        std::printf ("\n%-30s %14s %22s\n", "per 512-sample stereo block", "ns", "% of 24 static bells");

        for (const auto& [name, ns] : nanoseconds)
            std::printf ("%-30s %14.1f %21.3f%%\n", name.c_str(), ns, 100.0 * ns / engine->second);

        std::printf ("\nTarget: the clean-block check under 1%% of the engine's time.\n");
    }

private:
    std::map<std::string, double> nanoseconds;
};
} // namespace

int main (int argc, char** argv)
{
    return velto_bench::runWithSummary<SummaryReporter> (argc, argv);
}
