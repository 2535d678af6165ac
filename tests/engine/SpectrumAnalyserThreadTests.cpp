// The analyser on its own thread: preparation, the engine's pushes, idle decay, stopping.
// These also run under ThreadSanitizer (scripts/tsan-analyser.sh).

#include "engine/SpectrumAnalyser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>

namespace
{
using velto::SpectrumAnalyser;
using namespace std::chrono_literals;

constexpr int thousandHzPoint = 283;

bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;

    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (1ms);
    }

    return true;
}

/** The analyser's idle clock, moved only by the test. */
class ManualClock
{
public:
    void install (SpectrumAnalyser& analyser)
    {
        analyser.setClock ([this] { return nowMs.load(); });
    }

    void advance (double ms) { nowMs.store (nowMs.load() + ms); }

private:
    std::atomic<double> nowMs{1000.0};
};

/** Waits until a whole pass of the thread's loop began after the call: whatever the test
    changed before, the thread has seen. */
bool threadLooksAgain (const SpectrumAnalyser& analyser)
{
    const auto seen = analyser.getLoopPasses();
    return waitUntil ([&] { return analyser.getLoopPasses() >= seen + 2; });
}

/** Waits until the thread has taken in everything pushed so far (and analysed it). */
bool queueDrained (const SpectrumAnalyser& analyser)
{
    return waitUntil ([&] { return analyser.getNumQueued() == 0; });
}

/** Plays the part of the audio thread: blocks of a 1 kHz sine at about real time. */
class ToneSource
{
public:
    explicit ToneSource (double sampleRate) : rate (sampleRate) { block.clear(); }

    void push (SpectrumAnalyser& analyser)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i,
                                 (float)std::sin (2.0 * std::numbers::pi * 1000.0 * (double)(n + i) / rate));

        n += block.getNumSamples();
        analyser.pushSamples (block, block);
    }

    void play (SpectrumAnalyser& analyser, std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;

        while (std::chrono::steady_clock::now() < end)
        {
            push (analyser);
            std::this_thread::sleep_for (std::chrono::microseconds ((int64_t)(512.0e6 / rate)));
        }
    }

private:
    double rate;
    juce::AudioBuffer<float> block{2, 512};
    int64_t n = 0;
};

TEST (SpectrumAnalyserThread, ConstructionLeavesTheThreadStopped)
{
    const auto analyser = std::make_unique<SpectrumAnalyser>();
    EXPECT_FALSE (analyser->isThreadRunning());
    EXPECT_EQ (analyser->getThreadName(), juce::String ("Velto EQ spectrum"));
}

TEST (SpectrumAnalyserThread, PreparationSetsTheHopFromTheRate)
{
    const auto analyser = std::make_unique<SpectrumAnalyser>();

    for (const auto& [rate, hop] : {std::pair{48000.0, 800}, {44100.0, 735}, {96000.0, 1600}, {8000.0, 256}})
    {
        analyser->prepare (rate);
        EXPECT_TRUE (analyser->isThreadRunning());
        EXPECT_EQ (analyser->getHopSize(), hop) << rate;
        EXPECT_EQ (analyser->getSampleRate(), rate);
    }
}

TEST (SpectrumAnalyserThread, AnalysesWhatThePushesBringAndDecaysWhenTheyStop)
{
    auto analyser = std::make_unique<SpectrumAnalyser>();
    ManualClock clock;
    clock.install (*analyser);
    const SpectrumAnalyser::ScopedReader reader (*analyser);
    analyser->prepare (48000.0);

    // No audio yet: nothing published however long the thread idles.
    clock.advance (10000.0);
    ASSERT_TRUE (threadLooksAgain (*analyser));
    EXPECT_EQ (analyser->analysisCount.load(), 0u);
    EXPECT_EQ (analyser->outputSpectrumDb[thousandHzPoint].load(), SpectrumAnalyser::floorDb);

    // The clock stands still while audio comes, so however the threads are scheduled nothing
    // decays in between.
    ToneSource source (48000.0);
    ASSERT_TRUE (waitUntil (
        [&]
        {
            source.push (*analyser);
            std::this_thread::sleep_for (2ms);
            return analyser->analysisCount.load() > 30;
        }));
    ASSERT_TRUE (queueDrained (*analyser));
    ASSERT_TRUE (threadLooksAgain (*analyser));

    const auto level = analyser->outputSpectrumDb[thousandHzPoint].load();
    EXPECT_NEAR (level, 0.0f, 1.5f);
    EXPECT_NEAR (analyser->inputSpectrumDb[thousandHzPoint].load(), 0.0f, 1.5f);

    // The host stops processing: 200 ms later the curves have fallen 18 dB (90 dB/s), the
    // peak holds a while longer (350 ms).
    clock.advance (200.0);
    ASSERT_TRUE (threadLooksAgain (*analyser));
    EXPECT_NEAR (analyser->outputSpectrumDb[thousandHzPoint].load(), level - 18.0f, 0.01f);
    EXPECT_GT (analyser->peakSpectrumDb[thousandHzPoint].load(), level - 10.0f);

    clock.advance (2000.0);
    ASSERT_TRUE (threadLooksAgain (*analyser));
    EXPECT_EQ (analyser->outputSpectrumDb[thousandHzPoint].load(), SpectrumAnalyser::floorDb);
}

// A closed editor costs nothing: with no reader the audio side queues nothing and the thread
// sleeps with an empty display; it wakes for a reader and goes back to sleep when the last
// one leaves.
TEST (SpectrumAnalyserThread, WorksOnlyWhileSomebodyReadsTheCurves)
{
    auto analyser = std::make_unique<SpectrumAnalyser>();
    analyser->prepare (48000.0);
    ASSERT_TRUE (waitUntil ([&] { return analyser->isAsleep(); }));

    ToneSource source (48000.0);
    const auto sleepingPasses = analyser->getLoopPasses();

    for (int block = 0; block < 10; ++block)
    {
        source.push (*analyser);
        EXPECT_EQ (analyser->getNumQueued(), 0);
    }

    EXPECT_TRUE (analyser->isAsleep());
    EXPECT_EQ (analyser->getLoopPasses(), sleepingPasses) << "pushes never wake it";

    auto first = std::make_optional<SpectrumAnalyser::ScopedReader> (*analyser);
    auto second = std::make_optional<SpectrumAnalyser::ScopedReader> (*analyser);
    ASSERT_TRUE (waitUntil ([&] { return !analyser->isAsleep(); }));
    ASSERT_TRUE (waitUntil (
        [&]
        {
            source.push (*analyser);
            std::this_thread::sleep_for (2ms);
            return analyser->analysisCount.load() > 5;
        }));

    // One of two readers leaving changes nothing for the other.
    first.reset();
    EXPECT_TRUE (analyser->isBeingRead());
    const auto count = analyser->analysisCount.load();
    ASSERT_TRUE (waitUntil (
        [&]
        {
            source.push (*analyser);
            std::this_thread::sleep_for (2ms);
            return analyser->analysisCount.load() > count + 5;
        }));

    // The last one leaving: asleep, and what it saw is gone.
    second.reset();
    EXPECT_FALSE (analyser->isBeingRead());
    ASSERT_TRUE (waitUntil ([&] { return analyser->isAsleep(); }));
    EXPECT_EQ (analyser->analysisCount.load(), 0u);
    EXPECT_EQ (analyser->outputSpectrumDb[thousandHzPoint].load(), SpectrumAnalyser::floorDb);
    EXPECT_EQ (analyser->peakSpectrumDb[thousandHzPoint].load(), SpectrumAnalyser::floorDb);

    source.push (*analyser);
    EXPECT_EQ (analyser->getNumQueued(), 0);
}

// An editor that opens sees its first curves as soon as one hop of audio (800 samples at
// 48 kHz) has come, and a settled tone a few hops later. Counted in audio, not in time.
TEST (SpectrumAnalyserThread, ANewReadersFirstCurvesArriveAfterOneHop)
{
    auto analyser = std::make_unique<SpectrumAnalyser>();
    ManualClock clock;
    clock.install (*analyser);
    analyser->prepare (48000.0);
    ASSERT_TRUE (waitUntil ([&] { return analyser->isAsleep(); }));

    const SpectrumAnalyser::ScopedReader reader (*analyser);

    // Audio pushed before the thread has taken up the reader may go with its fresh start.
    ASSERT_TRUE (waitUntil ([&] { return !analyser->isAsleep() && !analyser->resetRequested.load(); }));
    ASSERT_TRUE (threadLooksAgain (*analyser));

    ToneSource source (48000.0);
    int64_t pushed = 0;

    for (int block = 0; block < 13; ++block)
    {
        source.push (*analyser);
        pushed += 512;
        ASSERT_TRUE (queueDrained (*analyser));
        EXPECT_EQ (analyser->analysisCount.load(), (uint64_t)(pushed / analyser->getHopSize())) << block;
    }

    EXPECT_NEAR (analyser->outputSpectrumDb[thousandHzPoint].load(), 0.0f, 1.5f);
}

TEST (SpectrumAnalyserThread, ReprepareRestartsWithAnEmptyDisplay)
{
    auto analyser = std::make_unique<SpectrumAnalyser>();
    const SpectrumAnalyser::ScopedReader reader (*analyser);
    analyser->prepare (48000.0);

    ToneSource source (48000.0);
    source.play (*analyser, 200ms);
    ASSERT_TRUE (waitUntil ([&] { return analyser->analysisCount.load() > 0; }));

    analyser->prepare (96000.0);
    EXPECT_TRUE (analyser->isThreadRunning());
    EXPECT_EQ (analyser->analysisCount.load(), 0u);
    EXPECT_EQ (analyser->getNumQueued(), 0);
    EXPECT_EQ (analyser->outputSpectrumDb[thousandHzPoint].load(), SpectrumAnalyser::floorDb);
    EXPECT_EQ (analyser->peakSpectrumDb[thousandHzPoint].load(), SpectrumAnalyser::floorDb);

    ToneSource faster (96000.0);
    faster.play (*analyser, 200ms);
    EXPECT_TRUE (waitUntil ([&] { return analyser->analysisCount.load() > 3; }));
}

TEST (SpectrumAnalyserThread, ResetRequestIsPerformedByTheThread)
{
    auto analyser = std::make_unique<SpectrumAnalyser>();
    const SpectrumAnalyser::ScopedReader reader (*analyser);
    analyser->prepare (48000.0);

    ToneSource source (48000.0);
    source.play (*analyser, 200ms);
    ASSERT_TRUE (waitUntil ([&] { return analyser->analysisCount.load() > 0; }));

    // The thread may still be analysing what was queued when the request comes.
    analyser->resetRequested.store (true);
    ASSERT_TRUE (
        waitUntil ([&] { return !analyser->resetRequested.load() && analyser->analysisCount.load() == 0; }));

    // What was queued went with the reset: nothing more is analysed.
    ASSERT_TRUE (threadLooksAgain (*analyser));
    EXPECT_EQ (analyser->analysisCount.load(), 0u);
    EXPECT_EQ (analyser->getNumQueued(), 0);
    EXPECT_EQ (analyser->outputSpectrumDb[thousandHzPoint].load(), SpectrumAnalyser::floorDb);
}

// Stopping never waits on anything but the thread's own loop: repeated preparation and
// destruction while the audio and editor sides keep going.
TEST (SpectrumAnalyserThread, StoppingUnderLoadNeverHangsOrLeavesTheThreadRunning)
{
    for (int round = 0; round < 5; ++round)
    {
        auto analyser = std::make_unique<SpectrumAnalyser>();
        std::atomic<bool> running{true};

        analyser->prepare (48000.0);

        // The audio side; prepare is never called while it pushes, as with a host.
        ToneSource source (48000.0);
        source.play (*analyser, 30ms);

        std::thread editor (
            [&]
            {
                auto sum = 0.0f;
                std::optional<SpectrumAnalyser::ScopedReader> reader;

                for (int32_t r = 0; running.load(); r = (r + 1) % 4)
                {
                    // Opened and closed all the while, so stops meet the thread awake and asleep.
                    if (r == 0)
                        reader.emplace (*analyser);
                    else if (r == 2)
                        reader.reset();

                    analyser->resolution.exchange (r);
                    sum += analyser->outputSpectrumDb[(size_t)r].load() + analyser->peakSpectrumDb[0].load();
                    sum += (float)analyser->analysisCount.load();
                    std::this_thread::sleep_for (1ms);
                }

                EXPECT_TRUE (std::isfinite (sum));
            });

        for (int again = 0; again < 4; ++again)
        {
            analyser->prepare (again % 2 == 0 ? 44100.0 : 48000.0);
            ASSERT_TRUE (analyser->isThreadRunning());
            source.play (*analyser, 10ms);
        }

        analyser->stopThread (-1);
        EXPECT_FALSE (analyser->isThreadRunning());
        analyser->prepare (48000.0);
        source.play (*analyser, 10ms);

        running.store (false);
        editor.join();

        // Destroyed while running.
        analyser.reset();
    }
}
} // namespace
