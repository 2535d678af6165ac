// The equaliser engine's cost on one thread, as a share of real time: each iteration runs one
// second of 48 kHz stereo audio. Beside it, a plain chain of the framework's biquads with the
// same band count at twice the rate. Prints a summary table after the usual output.

#include "bench/support/BenchSupport.h"
#include "engine/EqualiserEngine.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace velto_bench;
constexpr double fs = hostRate;

enum class Scenario
{
    noBands,
    staticBells,
    cuts48,
    dynamicBells,
    dynamicBellsExternal,
    automatedFrequencies,
    tube,
    discrete,
    bypassed,
    parameterBursts
};

const std::map<Scenario, std::string> scenarioNames{
    {Scenario::noBands, "no bands"},
    {Scenario::staticBells, "24 static bells (Clean)"},
    {Scenario::cuts48, "24 cuts at 48 dB/oct"},
    {Scenario::dynamicBells, "24 dynamic bells"},
    {Scenario::dynamicBellsExternal, "24 dynamic bells, side-chain"},
    {Scenario::automatedFrequencies, "24 bells, frequencies automated"},
    {Scenario::tube, "24 static bells, Tube"},
    {Scenario::discrete, "24 static bells, Discrete"},
    {Scenario::bypassed, "24 static bells, bypassed"},
    {Scenario::parameterBursts, "24 bells, all settings move every 25 blocks"},
};

// Goals as ratios to the baseline of the same block size, where one is set.
const std::map<Scenario, double> goals{{Scenario::noBands, 0.15},
                                       {Scenario::staticBells, 0.30},
                                       {Scenario::cuts48, 0.60},
                                       {Scenario::dynamicBells, 1.5},
                                       {Scenario::dynamicBellsExternal, 1.5}};

// Goals for what a character mode adds to the static bells' ratio.
const std::map<Scenario, double> addedGoals{{Scenario::tube, 0.10}, {Scenario::discrete, 0.10}};

// Small blocks: the worst block and the 99.9th percentile stay under this share of the budget.
constexpr double smallBlockGoalPct = 50.0;
constexpr int ratioGoalBlock = 512;

// The engine with its bands set as the processor would hand them over.
class EngineRig
{
public:
    EngineRig (Scenario s, int blockSize, bool vectorBands) : scenario (s)
    {
        engine.prepare ({fs, static_cast<juce::uint32> (blockSize), 2});
        engine.useVectorBands = vectorBands && velto::SectionPipeline::isAvailable();
        // The analyser's own thread has a benchmark of its own.
        engine.analyser.stopThread (-1);
        engine.characterMode = s == Scenario::tube ? 1 : s == Scenario::discrete ? 2 : 0;
        engine.globalBypass.store (s == Scenario::bypassed);

        for (int k = 0; k < velto::numBands; ++k)
            setBand (k, bandFrequency (k));

        engine.bypassMix.setCurrentAndTargetValue (s == Scenario::bypassed ? 1.0f : 0.0f);
    }

    void setBand (int k, float freq, float gainScale = 1.0f, float q = 1.0f)
    {
        const auto cut = scenario == Scenario::cuts48;
        const auto dynamic = scenario == Scenario::dynamicBells || scenario == Scenario::dynamicBellsExternal;
        auto& band = engine.bands[static_cast<size_t> (k)];
        const auto type = cut ? (k % 2 == 0 ? BandType::lowCut : BandType::highCut) : BandType::bell;

        if (band.setParameters (type, true, freq, (k % 2 == 0 ? 3.0f : -3.0f) * gainScale, q, false,
                                cut ? 3 : 0, 0, scenario != Scenario::noBands, dynamic, 6.0f, -30.0f, false,
                                false, scenario == Scenario::dynamicBellsExternal))
        {
            band.updateCoefficients (2.0 * fs);
            engine.autoGainDirty = true;
            engine.firRebuildPending = true;
        }
    }

    // One block of the second, starting at sample start.
    void processBlock (int start, int length, int blockIndex)
    {
        if (scenario == Scenario::automatedFrequencies)
        {
            const auto factor = 1.0f + 0.1f * std::sin (0.05f * static_cast<float> (blockIndex));

            for (int k = 0; k < velto::numBands; ++k)
                setBand (k, bandFrequency (k) * factor);
        }

        // Every band's frequency, gain and Q land in one block, as a preset or an automation
        // burst hands them over.
        if (scenario == Scenario::parameterBursts && blockIndex % 25 == 0)
        {
            const auto moved = (blockIndex / 25) % 2 == 1;

            for (int k = 0; k < velto::numBands; ++k)
                setBand (k, bandFrequency (k) * (moved ? 1.4f : 1.0f), moved ? 2.0f : 1.0f,
                         moved ? 2.5f : 1.0f);
        }

        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, input, ch, start, length);

        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), 2, 0, length);
        const juce::AudioBuffer<float> sidechainBlock (sidechain.getArrayOfWritePointers(), 2, start, length);
        engine.process (block, scenario == Scenario::dynamicBellsExternal ? &sidechainBlock : nullptr);
    }

private:
    Scenario scenario;
    EqualiserEngine engine;
    juce::AudioBuffer<float> input = makeNoise (2, secondOfAudio, 1);
    juce::AudioBuffer<float> sidechain = makeNoise (2, secondOfAudio, 2);
    juce::AudioBuffer<float> work{2, secondOfAudio};
};

void engineSecond (benchmark::State& state)
{
    const auto scenario = static_cast<Scenario> (state.range (0));
    const auto blockSize = static_cast<int> (state.range (1));
    const juce::ScopedNoDenormals noDenormals;
    const auto vectorBands = state.range (2) != 0;
    EngineRig rig (scenario, blockSize, vectorBands);
    BlockTimes times;

    for (auto _ : state)
    {
        auto blockIndex = 0;

        for (int start = 0; start < secondOfAudio; start += blockSize)
            times.add (timeOf (
                [&]
                { rig.processBlock (start, std::min (blockSize, secondOfAudio - start), blockIndex++); }));
    }

    // The worst block on the wall clock may be the scheduler's doing on a busy machine; the
    // thread's CPU clock and the 99.9th percentile show what the engine itself needs.
    times.report (state, blockSize);
    state.SetLabel (scenarioNames.at (scenario) + (vectorBands ? "" : ", scalar bands"));
}

constexpr int blockSizes[] = {512, 64, 32};

void scenarios (benchmark::internal::Benchmark* b)
{
    // Every setting at every block size: the small blocks for the worst block and percentile.
    for (const auto block : blockSizes)
        for (int s = 0; s <= static_cast<int> (Scenario::parameterBursts); ++s)
            b->Args ({s, block, 1});

    // The bands without vector lanes, for the lanes' share in the same run.
    for (const auto s : {Scenario::staticBells, Scenario::cuts48, Scenario::dynamicBells})
        b->Args ({static_cast<int> (s), 512, 0});
}

void baselines (benchmark::internal::Benchmark* b)
{
    for (const auto block : blockSizes)
        b->Args ({0, block});
}

BENCHMARK (engineSecond)
    ->Apply (scenarios)
    ->ArgNames ({"scenario", "block", "vector"})
    ->Unit (benchmark::kMillisecond);
BENCHMARK (biquadBaseline)
    ->Apply (baselines)
    ->ArgNames ({"scenario", "block"})
    ->Unit (benchmark::kMillisecond);

// Prints the summary after the framework's own table.
class SummaryReporter : public CollectingReporter
{
public:
    using Row = Result;

    void printSummary() const
    {
        // Each row against the baseline at its own block size.
        std::map<int, double> baselines;
        std::map<int, double> staticBells;

        for (const auto& row : results)
        {
            if (row.name.find ("biquadBaseline") != std::string::npos)
                baselines[blockOf (row)] = row.cpuSeconds;
        }

        const auto ratioOf = [&baselines] (const Row& row)
        {
            const auto baseline = baselines.find (blockOf (row));
            return baseline != baselines.end() && baseline->second > 0.0 ? row.cpuSeconds / baseline->second
                                                                         : 0.0;
        };

        for (const auto& row : results)
            if (row.label == scenarioNames.at (Scenario::staticBells))
                staticBells[blockOf (row)] = ratioOf (row);

        std::printf ("\n%-44s %6s %12s %11s %9s %14s %14s\n", "setting (48 kHz stereo)", "block",
                     "% of a core", "x baseline", "goal", "worst block %", "p99.9 block %");

        for (const auto& row : results)
        {
            const auto block = blockOf (row);
            const auto ratio = ratioOf (row);
            auto shown = ratio;
            char goal[32] = "-";
            // The ratios' goals were set at 512-sample blocks; a smaller block adds fixed per-block
            // costs (the framework's oversampler above all), and its goal is the block budget's.
            const auto ratioGoal = block == ratioGoalBlock;

            for (const auto& [scenario, limit] : goals)
                if (ratioGoal && row.label == scenarioNames.at (scenario))
                    std::snprintf (goal, sizeof (goal), "<=%.2fx%s", limit, ratio <= limit ? "" : "!");

            // A character mode's own cost: its ratio less the static bells' at the same block.
            for (const auto& [scenario, limit] : addedGoals)
            {
                if (row.label == scenarioNames.at (scenario) && staticBells.count (block) != 0)
                {
                    shown = ratio - staticBells.at (block);

                    if (ratioGoal)
                        std::snprintf (goal, sizeof (goal), "+<=%.2fx%s", limit, shown <= limit ? "" : "!");
                }
            }

            std::printf ("%-44s %6d %11.2f%% %10s%.2fx %9s", row.label.c_str(), block, 100.0 * row.cpuSeconds,
                         shown != ratio ? "+" : "", shown, goal);

            if (row.worstPct >= 0.0)
            {
                const auto over = block <= 64 && std::max (row.worstPct, row.p999Pct) >= smallBlockGoalPct;
                std::printf (" %13.1f%% %13.1f%%%s", row.worstPct, row.p999Pct, over ? " !" : "");
            }

            std::printf ("\n");
        }

        std::printf ("\nEach iteration is one second of audio, so CPU seconds per iteration are the share of "
                     "one core.\nCharacter modes show what they add to the static bells. '!' marks a missed "
                     "goal; the ratios' goals hold at %d-sample blocks, and at 32- and 64-sample blocks the "
                     "worst block and the 99.9th percentile stay under "
                     "%.0f%% of the block's budget (on a busy machine the scheduler can stretch the worst "
                     "block, the percentile shows the engine's own need).\n",
                     ratioGoalBlock, smallBlockGoalPct);
    }

private:
    static int blockOf (const Row& row)
    {
        const auto at = row.name.find ("block:");
        return at != std::string::npos ? std::atoi (row.name.c_str() + at + 6) : 0;
    }
};
} // namespace

int main (int argc, char** argv)
{
    // --target=NAME (e.g. SSE4) runs the vector lanes with that instruction set, as on a
    // processor without the better ones.
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]);

        if (argument.rfind ("--target=", 0) != 0)
            continue;

        for (const auto target : hwy::SupportedAndGeneratedTargets())
            if (argument.substr (9) == hwy::TargetName (target))
                hwy::SetSupportedTargetsForTest (target);

        std::printf ("vector lanes: %s\n",
                     velto::SectionPipeline::isAvailable() ? argument.c_str() + 9 : "none");
        std::copy (argv + i + 1, argv + argc, argv + i);
        --argc;
        break;
    }

    return runWithSummary<SummaryReporter> (argc, argv);
}
