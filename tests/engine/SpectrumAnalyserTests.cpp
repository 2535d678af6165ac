// The analysis driven directly from the test's thread (the analyser thread never runs here,
// so the test is the queue's only consumer).

#include "engine/SpectrumAnalyser.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>

namespace
{
using velto::SpectrumAnalyser;
using Signal = std::function<float (int64_t)>;

constexpr double defaultRate = 48000.0;
constexpr int defaultHop = 800;

// Phase from an exact remainder, so a tone whose period divides the hop gives bit-identical
// analyses hop after hop.
Signal tone (double frequency, float amplitude, double rate = defaultRate)
{
    return [=] (int64_t n)
    {
        const auto phase = std::fmod (static_cast<double> (n) * frequency, rate) / rate;
        return amplitude * static_cast<float> (std::sin (2.0 * std::numbers::pi * phase));
    };
}

Signal silence()
{
    return [] (int64_t) { return 0.0f; };
}

Signal ramp()
{
    return [] (int64_t n) { return static_cast<float> (n); };
}

int nearestPoint (double frequency)
{
    auto best = 0;

    for (int k = 1; k < SpectrumAnalyser::numPoints; ++k)
        if (std::abs (std::log (SpectrumAnalyser::pointFrequency (k) / frequency)) <
            std::abs (std::log (SpectrumAnalyser::pointFrequency (best) / frequency)))
            best = k;

    return best;
}

float riseCoefficient (double hop = defaultHop, double rate = defaultRate)
{
    return 1.0f - std::exp (-static_cast<float> (hop / rate) / 0.015f);
}

float fallCoefficient (double hop = defaultHop, double rate = defaultRate)
{
    return 1.0f - std::exp (-static_cast<float> (hop / rate) / 0.18f);
}

class SpectrumAnalyserTest : public ::testing::Test
{
protected:
    // The reader's fresh start is taken up before any audio comes, as the thread would.
    SpectrumAnalyserTest() { analyser.drainQueue(); }

    /** Pushes the same signal as dry and processed, in blocks, draining after each block. */
    void feed (const Signal& left, const Signal& right, int samples, int channels = 2,
               int blockSize = defaultHop)
    {
        juce::AudioBuffer<float> block (channels, blockSize);

        for (int done = 0; done < samples; done += blockSize)
        {
            const auto n = std::min (blockSize, samples - done);
            block.setSize (channels, n, false, false, true);

            for (int i = 0; i < n; ++i)
            {
                block.setSample (0, i, left (position + i));

                if (channels > 1)
                    block.setSample (1, i, right (position + i));
            }

            position += n;
            analyser.pushSamples (block, block);
            analyser.drainQueue();
        }
    }

    void feed (const Signal& signal, int samples) { feed (signal, signal, samples); }

    float output (int k) const { return analyser.outputSpectrumDb[(size_t)k].load(); }
    float input (int k) const { return analyser.inputSpectrumDb[(size_t)k].load(); }
    float peak (int k) const { return analyser.peakSpectrumDb[(size_t)k].load(); }

    void expectAllAtFloor() const
    {
        for (int k = 0; k < SpectrumAnalyser::numPoints; ++k)
        {
            ASSERT_EQ (input (k), SpectrumAnalyser::floorDb) << k;
            ASSERT_EQ (output (k), SpectrumAnalyser::floorDb) << k;
            ASSERT_EQ (peak (k), SpectrumAnalyser::floorDb) << k;
        }
    }

    // Large (about 2 MB of buffers): on the heap.
    std::unique_ptr<SpectrumAnalyser> owned = std::make_unique<SpectrumAnalyser>();
    SpectrumAnalyser& analyser = *owned;
    const SpectrumAnalyser::ScopedReader reader{analyser};
    int64_t position = 0;
};

TEST_F (SpectrumAnalyserTest, DisplayPointsRunLogarithmicallyFrom20HzTo20kHz)
{
    EXPECT_FLOAT_EQ (SpectrumAnalyser::pointFrequency (0), 20.0f);
    EXPECT_FLOAT_EQ (SpectrumAnalyser::pointFrequency (SpectrumAnalyser::numPoints - 1), 20000.0f);
    EXPECT_NEAR (SpectrumAnalyser::pointFrequency (1) / SpectrumAnalyser::pointFrequency (0), 1.01394f,
                 1.0e-5f);
}

TEST_F (SpectrumAnalyserTest, NothingAnalysedUntilAudioArrives)
{
    expectAllAtFloor();
    EXPECT_EQ (analyser.analysisCount.load(), 0u);
    EXPECT_EQ (analyser.getHopSize(), defaultHop);
    EXPECT_FALSE (analyser.isThreadRunning());

    // Idle decay has nothing to act on before the first analysis.
    analyser.startIdleClock (0.0);
    analyser.updateIdle (false, 5000.0);
    expectAllAtFloor();
}

TEST_F (SpectrumAnalyserTest, SilentAudioIsAnalysedAndStaysAtTheFloor)
{
    feed (silence(), 20 * defaultHop);

    EXPECT_EQ (analyser.analysisCount.load(), 20u);
    expectAllAtFloor();
}

TEST_F (SpectrumAnalyserTest, OneAnalysisPerHopAcrossBlockBoundaries)
{
    feed (tone (1000.0, 0.5f), tone (1000.0, 0.5f), 10 * defaultHop + 799, 2, 333);
    EXPECT_EQ (analyser.analysisCount.load(), 10u);

    feed (tone (1000.0, 0.5f), 1);
    EXPECT_EQ (analyser.analysisCount.load(), 11u);
}

struct ToneCase
{
    double frequency;
    int resolution;
    // Below 250 Hz only the large transform counts and its bins are wider than the display's
    // steps, so the strongest point is the one nearest the strongest bin, not the tone.
    bool strongestAtNearestPoint = true;
};

std::ostream& operator<< (std::ostream& out, const ToneCase& c)
{
    return out << c.frequency << " Hz at resolution " << c.resolution;
}

class SpectrumAnalyserToneTest : public SpectrumAnalyserTest, public ::testing::WithParamInterface<ToneCase>
{
};

// A full-scale sine in both channels peaks at the point nearest the tone, near 0 dB.
TEST_P (SpectrumAnalyserToneTest, FullScaleSinePeaksNearZeroDbAtItsPoint)
{
    const auto [frequency, resolution, strongestAtNearestPoint] = GetParam();
    analyser.resolution.store (resolution);
    feed (tone (frequency, 1.0f), SpectrumAnalyser::historySize + 40 * defaultHop);

    const auto k = nearestPoint (frequency);

    for (const auto* curve : {&analyser.inputSpectrumDb, &analyser.outputSpectrumDb})
    {
        const auto strongest = std::max_element (
            curve->begin(), curve->end(), [] (const auto& a, const auto& b) { return a.load() < b.load(); });
        if (strongestAtNearestPoint)
        {
            EXPECT_EQ (std::distance (curve->begin(), strongest), k);
        }

        EXPECT_NEAR (strongest->load(), 0.0f, 1.5f);
        EXPECT_NEAR ((*curve)[(size_t)k].load(), 0.0f, 1.5f);
    }

    EXPECT_GE (peak (k), output (k));
    EXPECT_NEAR (peak (k), 0.0f, 1.5f);
}

INSTANTIATE_TEST_SUITE_P (Tones, SpectrumAnalyserToneTest,
                          ::testing::Values (ToneCase{1000.0, 0}, ToneCase{1000.0, 1}, ToneCase{1000.0, 2},
                                             ToneCase{1000.0, 3}, ToneCase{10000.0, 0}, ToneCase{10000.0, 1},
                                             ToneCase{10000.0, 2}, ToneCase{10000.0, 3},
                                             ToneCase{100.0, 0, false}, ToneCase{100.0, 1, false},
                                             ToneCase{100.0, 2, false}, ToneCase{100.0, 3, false}),
                          [] (const auto& testInfo)
                          {
                              return std::to_string ((int)testInfo.param.frequency) + "Hz_resolution" +
                                     std::to_string (testInfo.param.resolution);
                          });

// Only the processed signal is measured into the output and peak curves, only the dry one
// into the input curve.
TEST_F (SpectrumAnalyserTest, DryAndProcessedSignalsFeedTheirOwnCurves)
{
    juce::AudioBuffer<float> dry (2, defaultHop), processed (2, defaultHop);
    const auto low = tone (200.0, 1.0f), high = tone (5000.0, 1.0f);

    for (int hop = 0; hop < 30; ++hop)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < defaultHop; ++i)
            {
                dry.setSample (ch, i, low (position + i));
                processed.setSample (ch, i, high (position + i));
            }

        position += defaultHop;
        analyser.pushSamples (dry, processed);
        analyser.drainQueue();
    }

    const auto kLow = nearestPoint (200.0), kHigh = nearestPoint (5000.0);
    EXPECT_NEAR (input (kLow), 0.0f, 1.5f);
    EXPECT_LT (input (kHigh), -60.0f);
    EXPECT_NEAR (output (kHigh), 0.0f, 1.5f);
    EXPECT_LT (output (kLow), -60.0f);
    EXPECT_LT (peak (kLow), -60.0f);
}

struct ChannelCase
{
    const char* name;
    int channels;
    bool rightToo;
    float expectedDb;
};

std::ostream& operator<< (std::ostream& out, const ChannelCase& c)
{
    return out << c.name;
}

class SpectrumAnalyserChannelTest : public SpectrumAnalyserTest,
                                    public ::testing::WithParamInterface<ChannelCase>
{
};

// A pair's two channels are summed; a one-channel buffer feeds both rings of its pair.
TEST_P (SpectrumAnalyserChannelTest, ChannelsOfAPairAreSummed)
{
    const auto& c = GetParam();
    feed (tone (3000.0, 1.0f), c.rightToo ? tone (3000.0, 1.0f) : silence(), 30 * defaultHop, c.channels);
    EXPECT_NEAR (output (nearestPoint (3000.0)), c.expectedDb, 1.5f);
}

INSTANTIATE_TEST_SUITE_P (Channels, SpectrumAnalyserChannelTest,
                          ::testing::Values (ChannelCase{"Stereo", 2, true, 0.0f},
                                             ChannelCase{"LeftOnly", 2, false, -3.0f},
                                             ChannelCase{"Mono", 1, false, 0.0f}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (SpectrumAnalyserTest, RisesFromTheFloorWithA15msTimeConstant)
{
    // A tone of 40-sample period: every analysis sees the same window.
    const auto signal = tone (1200.0, 1.0f);
    const auto k = nearestPoint (1200.0);
    feed (signal, 60 * defaultHop);
    const auto settled = output (k);

    analyser.resetDisplay();
    EXPECT_EQ (analyser.analysisCount.load(), 0u);

    const auto rise = riseCoefficient();
    auto expected = SpectrumAnalyser::floorDb;

    for (int hop = 1; hop <= 3; ++hop)
    {
        feed (signal, defaultHop);
        expected += (settled - expected) * rise;
        EXPECT_NEAR (output (k), expected, 1.0e-3f) << hop;
        EXPECT_NEAR (input (k), expected, 1.0e-3f) << hop;
        EXPECT_EQ (peak (k), output (k)) << hop;
    }
}

TEST_F (SpectrumAnalyserTest, FallsWith180msTimeConstantAndPeakHoldsFor350ms)
{
    const auto k = nearestPoint (1200.0);
    feed (tone (1200.0, 1.0f), 60 * defaultHop);
    const auto held = peak (k);
    ASSERT_EQ (held, output (k));

    // Three hops until the 2048-point window holds only silence; above 1 kHz only it counts.
    feed (silence(), 3 * defaultHop);

    const auto fall = fallCoefficient();
    auto previous = output (k);

    for (int hop = 4; hop <= 30; ++hop)
    {
        feed (silence(), defaultHop);
        const auto now = output (k);
        EXPECT_NEAR (now - SpectrumAnalyser::floorDb, (previous - SpectrumAnalyser::floorDb) * (1.0f - fall),
                     1.0e-3f)
            << hop;
        previous = now;

        // 21 hops of 1/60 s use up the 0.35 s hold; from then on 18 dB/s, 0.3 dB a hop.
        if (hop <= 21)
        {
            EXPECT_EQ (peak (k), held) << hop;
        }

        // Eight or nine steps down by then, depending on how the hold's last step rounds.
        if (hop == 30)
        {
            EXPECT_NEAR (peak (k), held - 0.3f * 8.5f, 0.16f);
        }
    }
}

TEST_F (SpectrumAnalyserTest, IdleDecayStartsAfter80msThenFalls90DbPerSecondWithPeaksHeld)
{
    const auto k = nearestPoint (1200.0);
    feed (tone (1200.0, 1.0f), 60 * defaultHop);
    analyser.updateIdle (true, 1000.0);

    const auto level = output (k), inputLevel = input (k), held = peak (k);
    const auto count = analyser.analysisCount.load();

    analyser.updateIdle (false, 1050.0);
    analyser.updateIdle (false, 1080.0);
    EXPECT_EQ (output (k), level) << "no decay within 80 ms of the last data";

    // The first step covers all the time since the last data.
    analyser.updateIdle (false, 1090.0);
    EXPECT_NEAR (output (k), level - 90.0f * 0.09f, 1.0e-3f);
    EXPECT_NEAR (input (k), inputLevel - 90.0f * 0.09f, 1.0e-3f);
    EXPECT_EQ (peak (k), held);

    analyser.updateIdle (false, 1100.0);
    EXPECT_NEAR (output (k), level - 90.0f * 0.09f, 1.0e-3f) << "steps are at least 16 ms apart";

    // The hold has 0.26 s left: steps of 50 ms use it up by 1390 ms.
    for (auto now = 1140.0; now <= 1390.0; now += 50.0)
    {
        analyser.updateIdle (false, now);
        EXPECT_EQ (peak (k), held) << now;
    }

    analyser.updateIdle (false, 1440.0);
    EXPECT_NEAR (peak (k), held - 18.0f * 0.05f, 1.0e-3f);

    for (auto now = 1460.0; now <= 20000.0; now += 20.0)
        analyser.updateIdle (false, now);

    for (int point = 0; point < SpectrumAnalyser::numPoints; ++point)
    {
        ASSERT_EQ (output (point), SpectrumAnalyser::floorDb) << point;
        ASSERT_EQ (peak (point), SpectrumAnalyser::floorDb) << point;
    }

    EXPECT_EQ (analyser.analysisCount.load(), count) << "decay is not an analysis";

    // Fresh data stops the decay clock.
    feed (tone (1200.0, 1.0f), defaultHop);
    analyser.updateIdle (true, 30000.0);
    const auto fresh = output (k);
    analyser.updateIdle (false, 30070.0);
    EXPECT_EQ (output (k), fresh);
}

// Settled curves of one tone at each resolution, the history refilled from a reset each time;
// a whole number of the tone's periods, so every run ends on the same phase, and long enough
// for the 180 ms fall to forget the hops whose history began with silence.
class SpectrumAnalyserResolutionTest : public SpectrumAnalyserTest
{
protected:
    std::array<std::array<float, SpectrumAnalyser::numPoints>, SpectrumAnalyser::numResolutions>
    settledCurves (double frequency, int samples)
    {
        std::array<std::array<float, SpectrumAnalyser::numPoints>, SpectrumAnalyser::numResolutions> curves{};

        for (int r = 0; r < SpectrumAnalyser::numResolutions; ++r)
        {
            analyser.resolution.store (r);
            analyser.resetRequested.store (true);
            position = 0;
            feed (tone (frequency, 1.0f), samples);

            for (int k = 0; k < SpectrumAnalyser::numPoints; ++k)
                curves[(size_t)r][(size_t)k] = output (k);
        }

        return curves;
    }
};

// The Hann window's main lobe spans two bins either side of a tone: 46.9, 23.4, 11.7 and
// 5.9 Hz at 48 kHz for 2048 to 16384 points. 20 Hz below a 100 Hz tone is inside the lobe at
// 2048 points, on its skirt at 4096 and among ever lower side lobes beyond.
TEST_F (SpectrumAnalyserResolutionTest, LargeTransformSizeFollowsTheResolution)
{
    const auto curves = settledCurves (100.0, 3 * 48000);
    const auto k = (size_t)nearestPoint (80.0);

    EXPECT_GT (curves[0][k], -8.0f);
    EXPECT_LT (curves[1][k], -15.0f);
    EXPECT_GT (curves[1][k], -30.0f);
    EXPECT_LT (curves[2][k], -33.0f);
    EXPECT_LT (curves[3][k], -50.0f);

    for (size_t r = 1; r < SpectrumAnalyser::numResolutions; ++r)
        EXPECT_LT (curves[r][k], curves[r - 1][k] - 6.0f) << r;
}

// Between 250 Hz and 1 kHz the fast transform's share is w = 0.5 log2 (f / 250 Hz). Beside a
// tone, where the 16384-point transform sees only far side lobes, the point reads w times
// what the 2048-point transform alone reads (at resolution 0 both transforms are that one).
TEST_F (SpectrumAnalyserResolutionTest, FastTransformsShareRisesFrom250HzTo1kHz)
{
    const auto curves = settledCurves (480.0, 3 * 48400);

    for (const auto frequency : {400.0, 420.0, 550.0, 580.0})
    {
        const auto k = (size_t)nearestPoint (frequency);
        const auto f = SpectrumAnalyser::pointFrequency ((int)k);
        const auto w = std::clamp (0.5f * std::log2 (f / 250.0f), 0.0f, 1.0f);

        ASSERT_GT (curves[0][k], -60.0f) << frequency;
        EXPECT_NEAR (curves[3][k] - curves[0][k], 10.0f * std::log10 (w), 0.1f) << frequency;
    }
}

TEST_F (SpectrumAnalyserTest, ResolutionChangeResetsTheDisplayAtTheNextAnalysis)
{
    const auto signal = tone (1200.0, 1.0f);
    const auto k = nearestPoint (1200.0);
    feed (signal, SpectrumAnalyser::historySize + 20 * defaultHop);
    const auto settled = output (k);
    ASSERT_GT (analyser.analysisCount.load(), 20u);

    analyser.resolution.store (3);
    EXPECT_EQ (output (k), settled) << "nothing changes before the next analysis";

    feed (signal, defaultHop);
    EXPECT_EQ (analyser.analysisCount.load(), 1u);
    EXPECT_NEAR (output (k),
                 SpectrumAnalyser::floorDb + (settled - SpectrumAnalyser::floorDb) * riseCoefficient(),
                 0.05f);

    // Points far from the tone restarted from the floor too.
    EXPECT_LT (output (nearestPoint (50.0)), -100.0f);
}

// A 16384-point transform reads the whole ring, starting exactly at the write position.
TEST_F (SpectrumAnalyserTest, LargestResolutionReadsTheWholeHistoryInOrder)
{
    analyser.resolution.store (3);
    const auto k = nearestPoint (100.0);

    // The last analysis falls where the write position is back at 0 (25 turns of the ring are
    // 512 hops).
    feed (tone (100.0, 1.0f), 25 * SpectrumAnalyser::historySize);
    ASSERT_EQ (analyser.analysisCount.load(), 512u);
    EXPECT_NEAR (output (k), 0.0f, 1.5f);
}

struct HistoryCase
{
    int samplesFed;
    int samplesRead;
};

std::ostream& operator<< (std::ostream& out, const HistoryCase& c)
{
    return out << c.samplesRead << " of " << c.samplesFed << " samples";
}

class SpectrumAnalyserHistoryTest : public SpectrumAnalyserTest,
                                    public ::testing::WithParamInterface<HistoryCase>
{
};

TEST_P (SpectrumAnalyserHistoryTest, ReadsTheMostRecentSamplesOldestFirst)
{
    const auto [fed, read] = GetParam();
    feed (ramp(), silence(), fed, 2, 4096);

    std::vector<float> recent ((size_t)read, -1.0f);
    analyser.readHistory (0, read, recent.data());

    for (int j = 0; j < read; ++j)
    {
        const auto sample = fed - read + j;
        ASSERT_EQ (recent[(size_t)j], sample < 0 ? 0.0f : static_cast<float> (sample)) << j;
    }
}

INSTANTIATE_TEST_SUITE_P (Positions, SpectrumAnalyserHistoryTest,
                          ::testing::Values (HistoryCase{100, 2048}, HistoryCase{16384, 16384},
                                             HistoryCase{32768, 16384}, HistoryCase{33768, 16384},
                                             HistoryCase{33768, 2048}, HistoryCase{40000, 8192}),
                          [] (const auto& testInfo)
                          {
                              return "fed" + std::to_string (testInfo.param.samplesFed) + "_read" +
                                     std::to_string (testInfo.param.samplesRead);
                          });

TEST_F (SpectrumAnalyserTest, ResetRequestClearsQueueHistoryAndDisplay)
{
    feed (tone (1000.0, 1.0f), 30 * defaultHop);
    ASSERT_GT (output (nearestPoint (1000.0)), -3.0f);

    juce::AudioBuffer<float> block (2, 500);
    block.clear();
    block.setSample (0, 0, 1.0f);
    analyser.pushSamples (block, block);
    ASSERT_EQ (analyser.getNumQueued(), 500);

    analyser.resetRequested.store (true);
    EXPECT_EQ (analyser.drainQueue(), 0) << "queued samples are discarded";
    EXPECT_FALSE (analyser.resetRequested.load());
    EXPECT_EQ (analyser.getNumQueued(), 0);
    EXPECT_EQ (analyser.analysisCount.load(), 0u);
    expectAllAtFloor();

    std::vector<float> recent (SpectrumAnalyser::historySize, 1.0f);
    analyser.readHistory (2, SpectrumAnalyser::historySize, recent.data());
    EXPECT_TRUE (std::all_of (recent.begin(), recent.end(), [] (float v) { return v == 0.0f; }));

    // The hop counts from the reset.
    feed (tone (1000.0, 1.0f), defaultHop - 1);
    EXPECT_EQ (analyser.analysisCount.load(), 0u);
    feed (tone (1000.0, 1.0f), 1);
    EXPECT_EQ (analyser.analysisCount.load(), 1u);
}

TEST_F (SpectrumAnalyserTest, FullQueueDropsTheRestWithoutBlockingOrAllocating)
{
    constexpr int blockSize = 4096;
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    int64_t next = 0;

    const auto pushRamp = [&]
    {
        for (int i = 0; i < blockSize; ++i)
            block.setSample (0, i, static_cast<float> (next + i));

        next += blockSize;
        analyser.pushSamples (block, block);
    };

    for (int b = 0; b < SpectrumAnalyser::queueSize / blockSize; ++b)
        pushRamp();

    EXPECT_EQ (analyser.getNumQueued(), SpectrumAnalyser::queueSize - 1);

    {
        const velto::test::AllocationCounter allocations;
        pushRamp();
        pushRamp();
        EXPECT_EQ (allocations.getCount(), 0u);
    }

    EXPECT_EQ (analyser.getNumQueued(), SpectrumAnalyser::queueSize - 1);
    EXPECT_EQ (analyser.drainQueue(), SpectrumAnalyser::queueSize - 1);

    // What arrived while full is lost: the ring ends at the last sample that fitted.
    float last = 0.0f;
    analyser.readHistory (0, 1, &last);
    EXPECT_EQ (last, static_cast<float> (SpectrumAnalyser::queueSize - 2));

    // Room again: the next block is taken whole.
    pushRamp();
    EXPECT_EQ (analyser.getNumQueued(), blockSize);
}

TEST_F (SpectrumAnalyserTest, PushAndAnalysisAllocateNothing)
{
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    const auto signal = tone (440.0, 0.5f);

    for (int i = 0; i < 512; ++i)
        block.setSample (0, i, signal (i));

    const velto::test::AllocationCounter allocations;

    for (int pass = 0; pass < 40; ++pass)
    {
        analyser.pushSamples (block, block);
        analyser.drainQueue();
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_GT (analyser.analysisCount.load(), 20u);
}

struct RateCase
{
    double rate;
    float highestCoveredHz; // above it the fast transform has no bin, and only it counts
};

std::ostream& operator<< (std::ostream& out, const RateCase& c)
{
    return out << c.rate << " Hz";
}

class SpectrumAnalyserRateTest : public SpectrumAnalyserTest, public ::testing::WithParamInterface<RateCase>
{
};

TEST_P (SpectrumAnalyserRateTest, PointsAboveHalfTheRateReadTheFloor)
{
    const auto [rate, highestCoveredHz] = GetParam();
    analyser.prepare (rate);
    analyser.stopThread (-1);

    juce::Random random (7);
    feed ([&random] (int64_t) { return random.nextFloat() - 0.5f; }, 30 * analyser.getHopSize());

    for (int k = 0; k < SpectrumAnalyser::numPoints; ++k)
    {
        if (SpectrumAnalyser::pointFrequency (k) > highestCoveredHz)
            ASSERT_EQ (output (k), SpectrumAnalyser::floorDb) << k;
        else
            ASSERT_GT (output (k), -80.0f) << k;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, SpectrumAnalyserRateTest,
                          ::testing::Values (RateCase{44100.0, 20000.0f}, RateCase{32000.0, 16000.0f}),
                          [] (const auto& testInfo)
                          { return std::to_string ((int)testInfo.param.rate) + "Hz"; });

TEST_F (SpectrumAnalyserTest, EmptyOrChannellessBlocksAreIgnored)
{
    juce::AudioBuffer<float> stereo (2, 256), none (0, 256), empty (2, 0), shorter (2, 100);
    stereo.clear();
    shorter.clear();

    analyser.pushSamples (stereo, none);
    analyser.pushSamples (none, stereo);
    analyser.pushSamples (stereo, empty);
    EXPECT_EQ (analyser.getNumQueued(), 0);

    // The shorter block sets the count.
    analyser.pushSamples (stereo, shorter);
    EXPECT_EQ (analyser.getNumQueued(), 100);
}
} // namespace
