#include "bench/support/BenchSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace velto_bench
{
namespace
{
double worst (const std::vector<double>& all)
{
    return all.empty() ? 0.0 : *std::max_element (all.begin(), all.end());
}

double percentile999 (std::vector<double> all)
{
    if (all.empty())
        return 0.0;

    const auto at = all.begin() + static_cast<std::ptrdiff_t> (all.size() * 999 / 1000);
    std::nth_element (all.begin(), at, all.end());
    return *at;
}
} // namespace

float bandFrequency (int k)
{
    return 30.0f * std::pow (600.0f, static_cast<float> (k) / 23.0f);
}

juce::AudioBuffer<float> makeNoise (int channels, int samples, int seed)
{
    juce::AudioBuffer<float> noise (channels, samples);
    juce::Random random (seed);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            noise.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));

    return noise;
}

void biquadBaseline (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (1));
    const juce::ScopedNoDenormals noDenormals;
    std::vector<juce::dsp::IIR::Filter<float>> filters (2 * velto::numBands);

    for (int k = 0; k < velto::numBands; ++k)
    {
        const auto coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (
            2.0 * hostRate, bandFrequency (k), 1.0f, 1.4f);
        filters[static_cast<size_t> (k)].coefficients = coefficients;
        filters[static_cast<size_t> (velto::numBands + k)].coefficients = coefficients;
    }

    const auto input = makeNoise (2, secondOfAudio, 1);
    juce::AudioBuffer<float> work (2, 2 * blockSize);

    for (auto _ : state)
    {
        for (int start = 0; start < secondOfAudio; start += blockSize)
        {
            const auto length = std::min (blockSize, secondOfAudio - start);

            for (int ch = 0; ch < 2; ++ch)
            {
                auto* x = work.getWritePointer (ch);

                for (int i = 0; i < length; ++i)
                    x[2 * i] = x[2 * i + 1] = input.getSample (ch, start + i);

                juce::dsp::AudioBlock<float> block (work.getArrayOfWritePointers() + ch, 1,
                                                    static_cast<size_t> (2 * length));

                for (int k = 0; k < velto::numBands; ++k)
                    filters[static_cast<size_t> (ch * velto::numBands + k)].process (
                        juce::dsp::ProcessContextReplacing<float> (block));
            }

            benchmark::DoNotOptimize (work.getReadPointer (0));
        }
    }

    state.SetLabel ("baseline: 24 juce::dsp::IIR biquads at 2x");
}

void BlockTimes::add (BlockTime time)
{
    wall.push_back (time.wall);
    cpu.push_back (time.cpu);
}

void BlockTimes::report (benchmark::State& state, int blockSize, double rate)
{
    const auto budget = blockSize / rate;
    state.counters["worst_block_pct_of_budget"] = 100.0 * worst (cpu) / budget;
    state.counters["p99.9_block_pct_of_budget"] = 100.0 * percentile999 (cpu) / budget;
    state.counters["wall_worst_pct"] = 100.0 * worst (wall) / budget;
    state.counters["wall_p99.9_pct"] = 100.0 * percentile999 (wall) / budget;
}

void CollectingReporter::ReportRuns (const std::vector<Run>& reports)
{
    ConsoleReporter::ReportRuns (reports);

    for (const auto& run : reports)
    {
        if (run.error_occurred || run.run_type != Run::RT_Iteration)
            continue;

        const auto counter = [&run] (const char* name)
        {
            const auto found = run.counters.find (name);
            return found != run.counters.end() ? static_cast<double> (found->second) : -1.0;
        };

        results.push_back ({run.benchmark_name(), run.report_label,
                            run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit),
                            counter ("worst_block_pct_of_budget"), counter ("p99.9_block_pct_of_budget")});
    }
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}
} // namespace velto_bench
