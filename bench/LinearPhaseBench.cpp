// CPU cost of the linear-phase path: per second of 48 kHz stereo audio at each quality, with
// a steady design and with a dynamic band that keeps the design jobs running back to back,
// and the worst single call at host blocks of 64 and 128 samples.

#include "engine/EqualiserEngine.h"
#include "engine/MultirateLatency.h"
#include "engine/MultirateLinearPhaseEngine.h"
#include "engine/SingleRateLinearPhaseEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

bool designRunning (const EqualiserEngine& engine)
{
    const auto q = engine.linearPhaseQuality.load();
    return q == 0 ? engine.singleRateEngine->isBusy()
                  : engine.multirateEngines[static_cast<size_t> (q)]->isBusy();
}

void setBand (EqualiserEngine& engine, int k, BandType type, float freq, float gainDb, bool present,
              bool dynamic)
{
    auto& band = engine.bands[static_cast<size_t> (k)];
    if (band.setParameters (type, true, freq, gainDb, 1.0f, false, 1, 0, present, dynamic, 12.0f, -40.0f,
                            false, false, false))
    {
        band.updateCoefficients (2.0 * fs);
        engine.firRebuildPending = true;
    }
}

std::unique_ptr<EqualiserEngine> makeEngine (int quality, int blockSize, bool dynamic)
{
    auto engine = std::make_unique<EqualiserEngine>();

    for (int k = 0; k < velto::numBands; ++k)
        setBand (*engine, k, BandType::bell, 1000.0f, 0.0f, false, false);

    // A typical mastering set: shelves, a few bells and both cuts.
    setBand (*engine, 0, BandType::lowCut, 30.0f, 0.0f, true, false);
    setBand (*engine, 1, BandType::lowShelf, 120.0f, 2.0f, true, false);
    setBand (*engine, 2, BandType::bell, 400.0f, -2.5f, true, false);
    setBand (*engine, 3, BandType::bell, 2500.0f, 1.5f, true, dynamic);
    setBand (*engine, 4, BandType::highShelf, 9000.0f, 1.0f, true, false);
    setBand (*engine, 5, BandType::highCut, 19000.0f, 0.0f, true, false);

    engine->prepare ({fs, static_cast<juce::uint32> (blockSize), 2});
    engine->setEqMode (1);
    engine->setLinearPhaseQuality (quality);
    return engine;
}

// A tone at the dynamic band swelling through its threshold, so its detector never rests.
void fillSignal (juce::AudioBuffer<float>& block, int64_t& position)
{
    for (int i = 0; i < block.getNumSamples(); ++i, ++position)
    {
        const auto t = static_cast<double> (position) / fs;
        const auto envelope = 0.05 + 0.045 * std::sin (2.0 * 3.141592653589793 * 5.0 * t);
        const auto x = static_cast<float> (envelope * std::sin (2.0 * 3.141592653589793 * 2500.0 * t));
        block.setSample (0, i, x);
        block.setSample (1, i, 0.8f * x);
    }
}

void linearPhase (benchmark::State& state)
{
    const auto quality = static_cast<int> (state.range (0));
    const auto blockSize = static_cast<int> (state.range (1));
    const auto redesigning = state.range (2) != 0;

    auto engine = makeEngine (quality, blockSize, redesigning);
    juce::AudioBuffer<float> block (2, blockSize);
    int64_t position = 0;

    // The first design and its glide happen before the clock starts; when redesigning, also
    // the detectors' input delay, so they hear the signal from the first measured block.
    const auto warmUp = 2.0 * fs + (redesigning ? engine->getLinearPhaseLatency() : 0);
    for (int i = 0; i < static_cast<int> (warmUp) / blockSize || (!redesigning && designRunning (*engine));
         ++i)
    {
        fillSignal (block, position);
        engine->process (block, nullptr);
    }

    const auto blocksPerSecond = static_cast<int> (fs) / blockSize;
    std::vector<double> calls;
    calls.reserve (static_cast<size_t> (blocksPerSecond) * 64);
    double worst = 0.0;
    double total = 0.0;
    int64_t seconds = 0;
    int64_t jobs = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < blocksPerSecond; ++i)
        {
            fillSignal (block, position);
            const auto holdoffBefore = engine->firHoldoff;
            const auto start = std::chrono::steady_clock::now();
            engine->process (block, nullptr);
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            worst = std::max (worst, elapsed.count());
            calls.push_back (elapsed.count());
            total += elapsed.count();
            // A start sets the hold-off, which otherwise only counts down.
            jobs += engine->firHoldoff > holdoffBefore ? 1 : 0;
        }

        ++seconds;
    }

    const auto budget = blockSize / fs;
    state.counters["cpu_%"] = 100.0 * total / static_cast<double> (seconds);
    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["worst_%budget"] = 100.0 * worst / budget;
    // The worst call may be the scheduler's doing on a busy machine; the 99.9th percentile
    // shows what the path itself costs at its worst moments.
    auto percentile = calls.begin() + static_cast<std::ptrdiff_t> (calls.size() * 999 / 1000);
    std::nth_element (calls.begin(), percentile, calls.end());
    state.counters["p99.9_%budget"] = 100.0 * *percentile / budget;
    state.counters["jobs/s"] = static_cast<double> (jobs) / static_cast<double> (seconds);
}

// The block in which the mode or the quality switches: the switch resets every linear-phase
// engine on the audio thread, so it must cost no more than an ordinary block's budget allows.
void modeAndQualitySwitch (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    constexpr int blockSize = 128;

    auto engine = std::make_unique<EqualiserEngine>();
    engine->prepare ({rate, static_cast<juce::uint32> (blockSize), 2});
    juce::AudioBuffer<float> block (2, blockSize);
    int64_t position = 0;

    const auto play = [&] (double seconds)
    {
        for (int i = 0; i < static_cast<int> (seconds * rate) / blockSize; ++i)
        {
            fillSignal (block, position);
            engine->process (block, nullptr);
        }
    };

    // Each switch waits until the delay lines are full of audio, as they are in use.
    const auto timeSwitch = [&] (auto&& change)
    {
        fillSignal (block, position);
        const auto start = std::chrono::steady_clock::now();
        change();
        engine->process (block, nullptr);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };

    double worst = 0.0;

    for (auto _ : state)
    {
        play (0.2);
        worst = std::max (worst, timeSwitch ([&] { engine->setEqMode (1); }));
        play (static_cast<double> (velto::multirateLatency (rate, 1)) / rate + 0.2);
        worst = std::max (worst, timeSwitch ([&] { engine->setLinearPhaseQuality (1); }));
        play (static_cast<double> (velto::multirateLatency (rate, 1)) / rate + 0.2);
        worst = std::max (worst, timeSwitch ([&] { engine->setLinearPhaseQuality (2); }));
        worst = std::max (worst, timeSwitch ([&] { engine->setLinearPhaseQuality (0); }));
        worst = std::max (worst, timeSwitch ([&] { engine->setEqMode (0); }));
    }

    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["worst_%budget"] = 100.0 * worst * rate / blockSize;
}
} // namespace

BENCHMARK (modeAndQualitySwitch)
    ->ArgName ("rate")
    ->Arg (48000)
    ->Arg (192000)
    ->Iterations (2)
    ->Unit (benchmark::kMillisecond);

// Arguments: quality, host block size, dynamic band redesigning (1) or steady (0).
BENCHMARK (linearPhase)
    ->ArgNames ({"quality", "block", "redesign"})
    ->ArgsProduct ({{0, 1, 2}, {64, 128}, {0, 1}})
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
