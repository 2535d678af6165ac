// The linear-phase path's cost on one thread, as a share of real time: each iteration runs one
// second of 48 kHz stereo audio through the engine in Linear Phase mode with 24 bells. Beside
// it, the engine benchmark's baseline (a plain chain of the framework's biquads with the same
// band count at twice the rate), measured the same way in the same run, so the ratios hold on
// a busy machine. The rows: the steady path at each quality and block size, blocks in which
// design steps land (frequencies automated, so jobs run back to back), blocks in which a
// mode or quality switch lands, and the first switches into each quality after preparation. Prints a summary
// with the goal beside each figure.

#include "bench/support/BenchSupport.h"
#include "engine/EqualiserEngine.h"
#include "engine/MultirateLinearPhaseEngine.h"
#include "engine/SingleRateLinearPhaseEngine.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace velto_bench;
constexpr double fs = hostRate;

// Steady cost against the baseline, per quality.
const std::map<int, double> steadyGoals{{0, 0.35}, {1, 0.8}, {2, 0.8}};
// Worst block and 99.9th percentile against the block's real-time budget.
constexpr double blockGoalPct = 50.0;

// The calling thread's page faults so far.
long pageFaults()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

bool designRunning (const EqualiserEngine& engine)
{
    const auto q = engine.linearPhaseQuality.load();
    return q == 0 ? engine.singleRateEngine->isBusy()
                  : engine.multirateEngines[static_cast<size_t> (q)]->isBusy();
}

// The engine in Linear Phase mode with the engine benchmark's 24 bells (+-3 dB, Q 1).
class LinearPhaseRig
{
public:
    LinearPhaseRig (int quality, int blockSize, double sampleRate = fs, int mode = 1) : rate (sampleRate)
    {
        engine.prepare ({rate, static_cast<juce::uint32> (blockSize), 2});
        // The analyser's own thread has a benchmark of its own.
        engine.analyser.stopThread (-1);
        engine.setEqMode (mode);
        engine.setLinearPhaseQuality (quality);

        for (int k = 0; k < velto::numBands; ++k)
            setBand (k, bandFrequency (k));
    }

    void setBand (int k, float freq)
    {
        auto& band = engine.bands[static_cast<size_t> (k)];

        if (band.setParameters (BandType::bell, true, freq, k % 2 == 0 ? 3.0f : -3.0f, 1.0f, false, 0, 0,
                                true, false, 6.0f, -30.0f, false, false, false))
        {
            band.updateCoefficients (2.0 * rate);
            engine.firRebuildPending = true;
        }
    }

    // Moves every band's frequency a little, as automation would, once per block.
    void automate (int blockIndex)
    {
        const auto factor = 1.0f + 0.1f * std::sin (0.05f * static_cast<float> (blockIndex));

        for (int k = 0; k < velto::numBands; ++k)
            setBand (k, bandFrequency (k) * factor);
    }

    void processBlock (int start, int length)
    {
        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, input, ch, start, length);

        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), 2, 0, length);
        engine.process (block, nullptr);
    }

    // The first design and its glide happen before the clock starts, and the delay lines fill.
    void settle (int blockSize)
    {
        const auto warmUp = static_cast<int> (2.0 * rate) + engine.getLinearPhaseLatency();

        for (int i = 0; i < warmUp / blockSize || designRunning (engine); ++i)
            processBlock ((i * blockSize) % (secondOfAudio - blockSize), blockSize);
    }

    const double rate;
    EqualiserEngine engine;

private:
    juce::AudioBuffer<float> input = makeNoise (2, secondOfAudio, 1);
    juce::AudioBuffer<float> work{2, secondOfAudio};
};

// Steady: one design committed and settled, nothing changing.
void linearPhaseSteady (benchmark::State& state)
{
    const auto quality = static_cast<int> (state.range (0));
    const auto blockSize = static_cast<int> (state.range (1));
    const juce::ScopedNoDenormals noDenormals;
    LinearPhaseRig rig (quality, blockSize);
    rig.settle (blockSize);
    BlockTimes times;

    for (auto _ : state)
        for (int start = 0; start < secondOfAudio; start += blockSize)
        {
            const auto length = std::min (blockSize, secondOfAudio - start);
            times.add (timeOf ([&] { rig.processBlock (start, length); }));
        }

    times.report (state, blockSize);
    state.SetLabel ("24 bells, steady");
}

// Every bell's frequency moves on every block, so design jobs run back to back; only the
// blocks in which a design step or a job start lands count towards the block figures.
void linearPhaseDesignSteps (benchmark::State& state)
{
    const auto quality = static_cast<int> (state.range (0));
    const auto blockSize = static_cast<int> (state.range (1));
    const juce::ScopedNoDenormals noDenormals;
    LinearPhaseRig rig (quality, blockSize);
    rig.settle (blockSize);
    BlockTimes times;
    int64_t jobs = 0;
    auto blockIndex = 0;

    for (auto _ : state)
        for (int start = 0; start < secondOfAudio; start += blockSize)
        {
            const auto length = std::min (blockSize, secondOfAudio - start);
            const auto runningBefore = designRunning (rig.engine);
            const auto holdoffBefore = rig.engine.firHoldoff;
            const auto phaseBefore = rig.engine.firChunkPhase;
            const auto seconds = timeOf (
                [&]
                {
                    rig.automate (blockIndex++);
                    rig.processBlock (start, length);
                });
            // A start sets the hold-off, which otherwise only counts down.
            const auto started = rig.engine.firHoldoff > holdoffBefore;
            const auto crossedGrid = phaseBefore + length >= 64;
            jobs += started ? 1 : 0;

            if (started || (runningBefore && crossedGrid))
                times.add (seconds);
        }

    times.report (state, blockSize);
    state.counters["jobs/s"] = static_cast<double> (jobs) / static_cast<double> (state.iterations());
    state.SetLabel ("24 bells automated, design-step blocks");
}

// The blocks in which the mode or the quality switches, and those just after, which carry
// the first steps of the design the switch starts.
void linearPhaseSwitches (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (1));
    const auto rate = 1000.0 * static_cast<double> (state.range (2));
    const juce::ScopedNoDenormals noDenormals;
    LinearPhaseRig rig (0, blockSize, rate);
    rig.engine.setEqMode (0);
    BlockTimes times;
    auto position = 0;

    const auto play = [&] (double seconds, bool timed)
    {
        for (int i = 0; i < static_cast<int> (seconds * rate) / blockSize; ++i)
        {
            const auto start = position;
            position = (position + blockSize) % (secondOfAudio - blockSize);
            const auto t = timeOf ([&] { rig.processBlock (start, blockSize); });

            if (timed)
                times.add (t);
        }
    };

    // Each switch comes once the delay lines hold audio, as they do in use.
    const auto switchTo = [&] (auto&& change)
    {
        const auto start = position;
        position = (position + blockSize) % (secondOfAudio - blockSize);
        times.add (timeOf (
            [&]
            {
                change();
                rig.processBlock (start, blockSize);
            }));
        // As the processor's latency update does on the message thread.
        std::thread ([&] { rig.engine.prefetchCurrentMode(); }).join();
        play (0.05, true);
        play (0.25, false);
    };

    for (auto _ : state)
    {
        switchTo ([&] { rig.engine.setEqMode (1); });
        switchTo ([&] { rig.engine.setLinearPhaseQuality (1); });
        switchTo ([&] { rig.engine.setLinearPhaseQuality (2); });
        switchTo ([&] { rig.engine.setLinearPhaseQuality (0); });
        switchTo ([&] { rig.engine.setEqMode (0); });
    }

    times.report (state, blockSize, rate);
    state.SetLabel (rate > fs ? "mode and quality switch blocks, 192 kHz" : "mode and quality switch blocks");
}

// The first switch into each quality after preparation, and every block until its design has
// been committed and glided to: the linear-phase buffers are first written here, and each
// fresh page costs the block that first writes it.
void linearPhaseFirstSwitches (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (1));
    const auto rate = 1000.0 * static_cast<double> (state.range (2));
    const juce::ScopedNoDenormals noDenormals;
    BlockTimes times;
    // Page faults are counted as well as timed: on a busy machine they are the steadier sign
    // of memory first written in one block instead of spread over many.
    long mostFaults = 0;

    const auto timeCountingFaults = [&] (auto&& work)
    {
        const auto before = pageFaults();
        const auto t = timeOf (work);
        mostFaults = std::max (mostFaults, pageFaults() - before);
        return t;
    };

    for (auto _ : state)
    {
        state.PauseTiming();
        // Prepared in zero-latency mode, as a session opens.
        auto rig = std::make_unique<LinearPhaseRig> (0, blockSize, rate, 0);
        state.ResumeTiming();
        auto position = 0;

        const auto play = [&] (double seconds, bool timed)
        {
            for (int i = 0; i < static_cast<int> (seconds * rate) / blockSize; ++i)
            {
                const auto start = position;
                position = (position + blockSize) % (secondOfAudio - blockSize);
                const auto t = timeCountingFaults ([&] { rig->processBlock (start, blockSize); });

                if (timed)
                    times.add (t);
            }
        };

        // Long enough for the design the switch starts and the glide to it.
        const auto jobSeconds = [&] (int quality)
        {
            const auto steps =
                quality == 0 ? 0
                             : rig->engine.multirateEngines[static_cast<size_t> (quality)]->getDesignSteps();
            return 0.3 + 64.0 * steps / rate + 0.8;
        };

        const auto switchTo = [&] (int quality, auto&& change)
        {
            const auto start = position;
            position = (position + blockSize) % (secondOfAudio - blockSize);
            times.add (timeCountingFaults (
                [&]
                {
                    change();
                    rig->processBlock (start, blockSize);
                }));
            // As the processor's latency update does on the message thread.
            std::thread ([&] { rig->engine.prefetchCurrentMode(); }).join();
            play (jobSeconds (quality), true);
        };

        play (0.3, false);
        switchTo (0, [&] { rig->engine.setEqMode (1); });
        switchTo (1, [&] { rig->engine.setLinearPhaseQuality (1); });
        switchTo (2, [&] { rig->engine.setLinearPhaseQuality (2); });
        switchTo (0, [&] { rig->engine.setEqMode (0); });

        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }

    times.report (state, blockSize, rate);
    state.counters["most_page_faults_in_a_block"] = static_cast<double> (mostFaults);
    state.SetLabel (rate > fs ? "first switches after preparation, 192 kHz"
                              : "first switches after preparation");
}

// Arguments: quality, host block size.
BENCHMARK (biquadBaseline)->Args ({0, 512})->ArgNames ({"quality", "block"})->Unit (benchmark::kMillisecond);
BENCHMARK (linearPhaseSteady)
    ->ArgsProduct ({{0, 1, 2}, {512, 64, 32}})
    ->ArgNames ({"quality", "block"})
    ->Unit (benchmark::kMillisecond);
BENCHMARK (linearPhaseDesignSteps)
    ->ArgsProduct ({{0, 1, 2}, {64, 32}})
    ->ArgNames ({"quality", "block"})
    ->Unit (benchmark::kMillisecond);
// The third argument is the rate in kHz: at 192 kHz a block's budget is a quarter as long.
BENCHMARK (linearPhaseSwitches)
    ->ArgsProduct ({{0}, {64, 32}, {48, 192}})
    ->ArgNames ({"quality", "block", "kHz"})
    ->Iterations (4)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (linearPhaseFirstSwitches)
    ->ArgsProduct ({{0}, {64}, {48, 192}})
    ->ArgNames ({"quality", "block", "kHz"})
    ->Iterations (3)
    ->Unit (benchmark::kMillisecond);

// Prints the summary after the framework's own table.
class SummaryReporter : public CollectingReporter
{
public:
    void printSummary() const
    {
        auto baseline = 0.0;

        for (const auto& result : results)
            if (result.name.find ("biquadBaseline") != std::string::npos)
                baseline = result.cpuSeconds;

        std::printf ("\n%-42s %7s %6s %11s %10s %6s %9s %9s %6s\n", "setting (stereo, 48 kHz unless named)",
                     "quality", "block", "% of a core", "x baseline", "goal", "worst %", "p99.9 %", "goal");

        for (const auto& result : results)
        {
            const auto quality = argument (result, "quality:");
            const auto block = argument (result, "block:");
            const auto isBaseline = result.name.find ("biquadBaseline") != std::string::npos;
            const auto isSteady = result.name.find ("Steady") != std::string::npos;
            const auto timesWholeSeconds = isBaseline || isSteady;
            const auto ratio = baseline > 0.0 ? result.cpuSeconds / baseline : 0.0;

            std::printf ("%-42s %7s %6d", result.label.c_str(),
                         isBaseline ? "-" : std::to_string (quality).c_str(), block);

            if (timesWholeSeconds)
                std::printf (" %10.2f%% %9.2fx", 100.0 * result.cpuSeconds, ratio);
            else
                std::printf (" %11s %10s", "-", "-");

            const auto goal = steadyGoals.find (quality);
            std::printf (" %6s", isSteady && block == 512 && goal != steadyGoals.end()
                                     ? ("<=" + formatted (goal->second) + "x").c_str()
                                     : "-");

            if (result.worstPct >= 0.0 && block <= 64)
                std::printf (" %8.1f%% %8.1f%% %6s", result.worstPct, result.p999Pct, "<50%");

            std::printf ("\n");
        }

        std::printf (
            "\nEach steady iteration is one second of audio, so CPU seconds per iteration are the share "
            "of one core.\nWorst and p99.9: the longest block and the 99.9th percentile against the "
            "block's real-time budget, on the thread's CPU clock (the path's own need; the wall-clock "
            "figures, which a busy machine's scheduler stretches, are in the table above); design-step "
            "rows count only blocks in which a design step or a job start lands, switch rows the switch "
            "blocks and the 50 ms after each.\n");
    }

private:
    static int argument (const Result& result, const std::string& key)
    {
        const auto at = result.name.find (key);
        return at == std::string::npos ? 0 : std::stoi (result.name.substr (at + key.size()));
    }

    static std::string formatted (double x)
    {
        char text[16];
        std::snprintf (text, sizeof (text), "%.2f", x);
        return text;
    }
};
} // namespace

int main (int argc, char** argv)
{
    return runWithSummary<SummaryReporter> (argc, argv);
}
