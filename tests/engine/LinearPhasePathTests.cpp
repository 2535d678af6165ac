/*
 * Runs the engine in linear-phase mode and checks its response, its latency, the timing of its
 * filter designs and what it plays after a reset or a switch. A design is spread over many blocks,
 * so a test that measures a response calls makeEngine, then setBand, then settle, and only then
 * runs its signal. Output is compared with the input from one latency earlier. Several tests also
 * read the engine's own state, such as firTargets, to see what a design was built from.
 */
#include "engine/EqualiserEngine.h"
#include "engine/LinearPhaseResponse.h"
#include "engine/MultirateLatency.h"
#include "engine/MultirateLinearPhaseEngine.h"
#include "engine/SingleRateLinearPhaseEngine.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
// The defaults make a flat, static stereo bell, so a test names only what it changes. Designated
// initialisers must follow the order of the fields.
struct BandSettings
{
    BandType type = BandType::bell;
    float freq = 1000.0f;
    float gainDb = 0.0f;
    float q = 1.0f;
    int slope = 0;
    BandPlacement placement = BandPlacement::stereo;
    bool present = true;
    bool dynamic = false;
    float dynRange = 0.0f;
    float dynThreshold = -24.0f;
};

// An engine in linear-phase mode with every slot empty.
std::unique_ptr<EqualiserEngine> makeEngine (double fs, int quality, int channels = 2, int blockSize = 512)
{
    auto engine = std::make_unique<EqualiserEngine>();

    // The false after the two zeros is present, which setBand later turns on for the slots a test
    // uses.
    for (auto& band : engine->bands)
        band.setParameters (BandType::bell, true, 1000.0f, 0.0f, 1.0f, false, 0, 0, false, false, 0.0f,
                            -24.0f, false, false, false);

    engine->prepare ({fs, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels)});
    engine->setEqMode (1);
    engine->setLinearPhaseQuality (quality);
    return engine;
}

// The processor's hand-over for one band.
void setBand (EqualiserEngine& engine, int k, const BandSettings& s)
{
    auto& band = engine.bands[static_cast<size_t> (k)];

    // Only a real change redesigns the band and asks for a new FIR. settle waits on
    // firRebuildPending, so without the flag it could return while the old response is still in
    // use.
    if (band.setParameters (s.type, true, s.freq, s.gainDb, s.q, false, s.slope,
                            static_cast<int> (s.placement), s.present, s.dynamic, s.dynRange, s.dynThreshold,
                            false, false, false))
    {
        band.updateCoefficients (2.0 * engine.sampleRate);
        engine.firRebuildPending = true;
    }
}

// Runs the engine over the signal in place, in blocks of the given size.
void run (EqualiserEngine& engine, std::vector<std::vector<float>>& signal, int blockSize)
{
    const auto length = static_cast<int> (signal[0].size());

    for (int start = 0; start < length; start += blockSize)
    {
        // The pointers lead straight into the caller's vectors, so the output replaces the input.
        // With one channel the second stays null, and the last block may be shorter.
        float* pointers[2]{};
        for (size_t ch = 0; ch < signal.size(); ++ch)
            pointers[ch] = signal[ch].data() + start;

        juce::AudioBuffer<float> block (pointers, static_cast<int> (signal.size()),
                                        std::min (blockSize, length - start));
        engine.process (block, nullptr);
    }
}

bool designRunning (const EqualiserEngine& engine)
{
    // Quality 0 runs on the single-rate engine; higher qualities index multirateEngines directly.
    const auto q = engine.linearPhaseQuality.load();
    return q == 0 ? engine.singleRateEngine->isBusy()
                  : engine.multirateEngines[static_cast<size_t> (q)]->isBusy();
}

// Feeds silence until the design of the current band set is committed and has settled.
void settle (EqualiserEngine& engine)
{
    // There are two channels here whatever the engine was prepared for; the mono test feeds its
    // own single-channel blocks.
    std::vector<std::vector<float>> silence (2, std::vector<float> (64));

    // At least one block runs before the check. A pending rebuild and a running job are both
    // tested, since a request may still be waiting while no job is busy.
    do
        run (engine, silence, 64);
    while (engine.firRebuildPending || designRunning (engine));

    // The end of the job is not yet the end of settling, so another second of silence follows.
    silence.assign (2, std::vector<float> (static_cast<size_t> (engine.sampleRate)));
    run (engine, silence, 512);
}

double targetDb (const EqualiserEngine& engine, double f)
{
    // Reads only the left-to-left entry, which is the whole response when the bands are stereo.
    float gains[4];
    velto::evaluateTargetResponse (engine, static_cast<float> (f), engine.sampleRate, gains);
    return 20.0 * std::log10 (std::abs (gains[0]));
}
} // namespace

TEST (LinearPhasePath, ResponseMatrixFollowsTheOrderOfTheBands)
{
    auto engine = makeEngine (48000.0, 0);
    float gains[4];

    velto::evaluateTargetResponse (*engine, 1000.0f, 48000.0, gains);
    EXPECT_EQ (std::vector<float> (gains, gains + 4), (std::vector<float>{1, 0, 0, 1})) << "flat band set";

    // Serves both orders: band 0 takes the first placement with +6 dB, band 1 the second with -6
    // dB. The gains stay with the slots, so only the placements swap.
    const auto leftThenMid = [&] (BandPlacement first, BandPlacement second)
    {
        setBand (*engine, 0, {.gainDb = 6.0f, .placement = first});
        setBand (*engine, 1, {.gainDb = -6.0f, .placement = second});
        settle (*engine);
        std::array<float, 4> m;
        velto::evaluateTargetResponse (*engine, 1000.0f, 48000.0, m.data());
        return m;
    };

    const auto lm = leftThenMid (BandPlacement::left, BandPlacement::mid);
    const auto ml = leftThenMid (BandPlacement::mid, BandPlacement::left);

    // Both bands are exact at their centre: g = 10^(+-6/20).
    const auto up = std::pow (10.0f, 0.3f);
    // Numbers: up is 1.995 and down 0.501, so m is 0.751 and o is -0.249. Left then mid gives the
    // rows 1.498, -0.249 and -0.498, 0.751; the left gain scales the first column, because it acts
    // on the input. In the other order it scales the first row.
    const auto down = 1.0f / up;
    const auto m = (down + 1.0f) / 2.0f;
    const auto o = (down - 1.0f) / 2.0f;
    const float expectedLm[4]{m * up, o, o * up, m};
    const auto um = (up + 1.0f) / 2.0f;
    const auto uo = (up - 1.0f) / 2.0f;
    const float expectedMl[4]{down * um, down * uo, uo, um};

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (lm[static_cast<size_t> (i)], expectedLm[i], 1.0e-4f) << "left then mid, entry " << i;
        EXPECT_NEAR (ml[static_cast<size_t> (i)], expectedMl[i], 1.0e-4f) << "mid then left, entry " << i;
    }

    // The two entries differ by about 0.25, so the order of the bands really shows in the matrix.
    EXPECT_GT (std::abs (lm[1] - lm[2]), 0.1f);

    // A rate of 0 must give the identity although two bands are set.
    velto::evaluateTargetResponse (*engine, 1000.0f, 0.0, gains);
    EXPECT_EQ (std::vector<float> (gains, gains + 4), (std::vector<float>{1, 0, 0, 1})) << "no sample rate";
}

TEST (LinearPhasePath, SideBandLeavesEqualChannelsUnchanged)
{
    auto engine = makeEngine (48000.0, 1);
    setBand (*engine, 0, {.gainDb = 9.0f, .placement = BandPlacement::side});
    settle (*engine);

    // The latency is added to the length so that 4000 samples remain to compare.
    const auto latency = static_cast<size_t> (engine->getLinearPhaseLatency());
    std::vector<std::vector<float>> signal (2, std::vector<float> (latency + 4000));
    for (size_t t = 0; t < signal[0].size(); ++t)
        signal[0][t] = signal[1][t] = 0.5f * std::sin (0.0137f * static_cast<float> (t));

    // Kept aside because run overwrites the signal.
    const auto input = signal[0];
    run (*engine, signal, 64);

    for (size_t t = latency; t < signal[0].size(); ++t)
    {
        ASSERT_NEAR (signal[0][t], input[t - latency], 1.0e-4f) << t;
        ASSERT_NEAR (signal[1][t], input[t - latency], 1.0e-4f) << t;
    }
}

TEST (LinearPhasePath, ImpulseResponseIsSymmetricAndMatchesTheAnalogTarget)
{
    struct Case
    {
        // The lowest frequency checked and the error allowed there depend on the quality.
        int quality;
        double lowest;
        double toleranceDb;
    };

    // Quality 0's 8193 taps cannot resolve the low bass; the octave stages can.
    for (const auto& c : {Case{0, 150.0, 0.05}, Case{1, 20.0, 1.0e-3}, Case{2, 20.0, 1.0e-3}})
    {
        SCOPED_TRACE ("quality " + std::to_string (c.quality));
        auto engine = makeEngine (48000.0, c.quality);
        setBand (*engine, 0, {.freq = 1000.0f, .gainDb = 6.0f, .q = 2.0f});
        setBand (*engine, 1, {.type = BandType::lowShelf, .freq = 200.0f, .gainDb = -4.0f});
        setBand (*engine, 2, {.type = BandType::highCut, .freq = 12000.0f});
        settle (*engine);

        const auto latency = static_cast<size_t> (engine->getLinearPhaseLatency());
        // A linear-phase response is symmetric about its latency, so an impulse at sample 0 needs
        // as many samples after the centre as before it.
        std::vector<std::vector<float>> signal (2, std::vector<float> (2 * latency + 1));
        signal[0][0] = 1.0f;
        run (*engine, signal, 64);
        const auto& h = signal[0];

        double peak = 0.0;
        double asymmetry = 0.0;
        for (size_t k = 0; k <= latency; ++k)
        {
            // h[latency + k] and h[latency - k] should match; the error is judged relative to the
            // largest tap.
            peak = std::max (peak, static_cast<double> (std::abs (h[latency + k])));
            asymmetry =
                std::max (asymmetry, static_cast<double> (std::abs (h[latency + k] - h[latency - k])));
        }
        EXPECT_LT (asymmetry, 1.0e-6 * peak);

        // Steps by a ratio of 1.25, about three points an octave.
        for (double f = c.lowest; f < 20000.0; f *= 1.25)
        {
            // The Fourier sum of the response at one frequency. Zero taps add nothing and are
            // skipped to save time.
            std::complex<double> sum;
            const auto w = -2.0 * std::numbers::pi * f / 48000.0;
            for (size_t n = 0; n < h.size(); ++n)
                if (h[n] != 0.0f)
                    sum += static_cast<double> (h[n]) * std::polar (1.0, w * static_cast<double> (n));

            // Magnitude is enough here, since the symmetry check above already covers the phase.
            const auto error = std::abs (20.0 * std::log10 (std::abs (sum)) - targetDb (*engine, f));
            EXPECT_LT (error, c.toleranceDb) << f << " Hz";
        }

        // The right channel heard nothing of the left impulse.
        for (size_t t = 0; t < signal[1].size(); t += 7)
            ASSERT_NEAR (signal[1][t], 0.0f, 1.0e-6f) << t;
    }
}

namespace
{
using velto::test::amplitudeAt;

struct DynamicRun
{
    std::vector<float> input;
    std::vector<float> output;
    std::vector<float> reduction; // published after each 64-sample block
    // First sample of each block during which a design began, thus a multiple of 64.
    std::vector<size_t> designStarts;
};

// A 1 kHz tone through a dynamic bell that starts quiet and turns loud at burstStart.
DynamicRun runDynamicBell (double fs, int quality, size_t burstStart, size_t length, bool modulated)
{
    auto engine = makeEngine (fs, quality, 2, 64);
    setBand (*engine, 0, {.freq = 1000.0f, .dynamic = true, .dynRange = 12.0f, .dynThreshold = -30.0f});
    settle (*engine);

    DynamicRun result;
    result.input.resize (length);
    for (size_t t = 0; t < length; ++t)
    {
        // The tone is at -60 dB before the burst and at -6 dB after it, on either side of the -30
        // dB threshold.
        auto amplitude = t < burstStart ? 0.001f : 0.5f;
        // The factor swings between 0.1 and 1 three times a second, so the level keeps moving and
        // keeps asking for new designs.
        if (modulated && t >= burstStart)
            amplitude *= 0.55f + 0.45f * std::sin (2.0f * 3.1415927f * 3.0f * static_cast<float> (t) /
                                                   static_cast<float> (fs));
        result.input[t] = amplitude * std::sin (2.0f * 3.1415927f * 1000.0f * static_cast<float> (t) /
                                                static_cast<float> (fs));
    }

    std::vector<std::vector<float>> signal{result.input, result.input};
    bool wasBusy = designRunning (*engine);

    for (size_t start = 0; start < length; start += 64)
    {
        float* pointers[2]{signal[0].data() + start, signal[1].data() + start};
        juce::AudioBuffer<float> block (pointers, 2,
                                        static_cast<int> (std::min<size_t> (64, length - start)));
        engine->process (block, nullptr);
        result.reduction.push_back (engine->bandReductionDb[0].load());

        const auto busy = designRunning (*engine);
        // Counts a start when the engine was idle after the previous block and is busy after this
        // one.
        if (busy && !wasBusy)
            result.designStarts.push_back (start);
        wasBusy = busy;
    }

    result.output = signal[0];
    return result;
}
} // namespace

TEST (LinearPhasePath, ADynamicCutLandsOnTheAudioThatTriggersIt)
{
    constexpr double fs = 48000.0;
    const auto latency = static_cast<size_t> (velto::multirateLatency (fs, 1));
    const size_t burst = 96000;
    // The run goes on for the latency plus 76800 samples after the burst, so the last window
    // below, which ends 72000 after it, still lies inside the output once delayed.
    const auto run = runDynamicBell (fs, 1, burst, burst + latency + 76800, false);

    // Gain of the output against the input it carries, over a window of input time.
    const auto gainDb = [&] (size_t from, size_t to)
    {
        const auto start = static_cast<int64_t> (from);
        const auto end = static_cast<int64_t> (to);
        const auto delay = static_cast<int64_t> (latency);
        // The output window is shifted by the latency, so both windows hold the same stretch of
        // audio and the ratio is the gain applied to it.
        return 20.0 * std::log10 (amplitudeAt (run.output.data(), start + delay, end + delay, 1000.0, fs) /
                                  amplitudeAt (run.input.data(), start, end, 1000.0, fs));
    };

    // The window stops 100 ms before the burst; a cut that came early by more than that would
    // lower it.
    EXPECT_NEAR (gainDb (burst - 48000, burst - 4800), 0.0, 0.05) << "nothing ducks before the burst";
    // Measured from 1.3 s after the burst, when the cut has had time to build; 9 dB of the 12 dB
    // range is enough to pass.
    EXPECT_LT (gainDb (burst + 62400, burst + 72000), -9.0) << "the burst is cut";

    // The published reduction is in step with the output.
    EXPECT_LT (run.reduction[(burst + latency - 4800) / 64], 0.05f);
    EXPECT_GT (run.reduction.back(), 9.0f);

    // With fewer than two starts the loop below would check nothing. The bound of 1200 samples is
    // 25 ms at 48 kHz.
    ASSERT_GE (run.designStarts.size(), 2u);
    for (size_t i = 1; i < run.designStarts.size(); ++i)
        EXPECT_GE (run.designStarts[i] - run.designStarts[i - 1], 1200u);
}

TEST (LinearPhasePath, DesignStartsKeepTheirHoldOff)
{
    // At 96 kHz a quality-0 job takes 23 grid points, less than the 25 ms hold-off.
    constexpr double fs = 96000.0;
    // The job lasts 23 × 64 = 1472 samples and the hold-off 2400, so it is the hold-off that
    // spaces the starts.
    const auto run = runDynamicBell (fs, 0, 9600, 96000, true);

    ASSERT_GE (run.designStarts.size(), 10u);
    // Seeded with the position of the last start, which no gap between starts can exceed.
    size_t closest = run.designStarts.back();
    for (size_t i = 1; i < run.designStarts.size(); ++i)
        closest = std::min (closest, run.designStarts[i] - run.designStarts[i - 1]);

    EXPECT_GE (closest, 2400u);
    // Starts fall on the 64-sample grid, so 2400 rounds up to 38 × 64 = 2432; one more block is
    // allowed as slack.
    EXPECT_LE (closest, 2432u + 64u);
}

TEST (LinearPhasePath, ResetLeavesNoStaleAudio)
{
    for (const auto quality : {0, 1})
    {
        auto engine = makeEngine (48000.0, quality);
        setBand (*engine, 0, {.gainDb = 4.0f});
        settle (*engine);

        std::vector<std::vector<float>> loud (2, std::vector<float> (8192, 0.5f));
        run (*engine, loud, 512);

        // What a host does when it stops and restarts playback.
        engine->reset();

        const auto latency = static_cast<size_t> (engine->getLinearPhaseLatency());
        // Longer than the latency, so loud audio left in a delay line would have time to come out.
        // The comparison with 0 is exact.
        std::vector<std::vector<float>> silence (2, std::vector<float> (latency + 8192));
        run (*engine, silence, 512);

        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t t = 0; t < silence[ch].size(); ++t)
                ASSERT_EQ (silence[ch][t], 0.0f)
                    << "quality " << quality << " channel " << ch << " sample " << t;
    }
}

TEST (LinearPhasePath, ABypassedSwitchPlaysNoAudioFromBeforeIt)
{
    // Bypassed, the output is the dry copy delayed by the path's latency. After each switch it
    // is silence for the new latency and then the input, never audio from before the switch.
    auto engine = makeEngine (48000.0, 0);
    engine->globalBypass.store (true);
    engine->reset();

    struct Phase
    {
        const char* name;
        int mode;
        int quality;
        size_t length;
    };

    // The first phase writes the whole ring, so every slot holds audio when the switches come.
    const auto ring = static_cast<size_t> (engine->dryDelay.getNumSamples());
    juce::Random random (17);

    for (const auto& phase : {Phase{"quality 0", 1, 0, ring + 6000}, Phase{"quality 1", 1, 1, 276000},
                              Phase{"zero latency", 0, 1, 6000}, Phase{"back to linear phase", 1, 1, 276000}})
    {
        // Mode and quality are both set before the latency is read, since it belongs to the pair.
        engine->setEqMode (phase.mode);
        engine->setLinearPhaseQuality (phase.quality);
        const auto latency = static_cast<size_t> (engine->latencySamples);
        // Makes sure that more than 1000 samples are compared with real input after the silent
        // stretch.
        ASSERT_LT (latency + 1000, phase.length) << phase.name;

        std::vector<std::vector<float>> signal (2, std::vector<float> (phase.length));
        // The right channel is the negative of the left, so swapped or mixed channels would fail
        // the exact comparison below.
        for (size_t t = 0; t < phase.length; ++t)
            signal[1][t] = -(signal[0][t] = random.nextFloat() - 0.5f);

        const auto input = signal[0];
        run (*engine, signal, 512);

        for (size_t t = 0; t < phase.length; ++t)
        {
            // Each phase has fresh noise, so leftover audio from the phase before would show up
            // where silence is due.
            const auto expected = t >= latency ? input[t - latency] : 0.0f;
            ASSERT_EQ (signal[0][t], expected) << phase.name << ", sample " << t;
            ASSERT_EQ (signal[1][t], -expected) << phase.name << ", sample " << t;
        }
    }
}

TEST (LinearPhasePath, DetectorMovesRestartTheDesignOnlyBeyondAThousandthOfADecibel)
{
    auto engine = makeEngine (48000.0, 0);
    setBand (*engine, 0, {.freq = 1000.0f, .dynamic = true, .dynRange = 6.0f});
    setBand (*engine, 1, {.type = BandType::lowCut, .freq = 80.0f});
    settle (*engine);

    auto& band = engine->bands[0];
    juce::AudioBuffer<float> chunk (2, 16);
    chunk.clear();

    struct Case
    {
        float detectorGainDb;
        bool restarts;
    };

    // The baked gain is -3 dB, the negative of a detector value of 3. Distances of 0.0005 dB on
    // either side leave the design alone; 0.002 dB restarts it.
    for (const auto& c : {Case{3.0005f, false}, Case{3.002f, true}, Case{2.9995f, false}})
    {
        // As if the last design had baked a 3 dB cut and the detector now held gainDb.
        engine->firTargets[0].gainDb = -3.0f;
        // Detector and target are set afresh for each case, so one call can't influence the next.
        band.detector.gainDb = c.detectorGainDb;
        band.detector.active = false;
        band.detector.releaseCoef = 1.0f;
        band.detector.attackCoef = 1.0f;
        EXPECT_EQ (engine->runLinearPhaseDetectors (chunk, nullptr, 0), c.restarts) << c.detectorGainDb;
    }

    // The cut's detector is never stepped and its target bakes no gain.
    EXPECT_EQ (engine->firTargets[1].gainDb, 0.0f);
}

TEST (LinearPhasePath, MonoBlocksDesignEveryBandAsStereo)
{
    auto engine = makeEngine (48000.0, 0, 1);
    setBand (*engine, 0, {.gainDb = 6.0f, .placement = BandPlacement::left});
    setBand (*engine, 1, {.gainDb = 3.0f, .placement = BandPlacement::side});

    // Forty blocks of 64 samples, in one channel to match the engine.
    std::vector<std::vector<float>> silence (1, std::vector<float> (64 * 40));
    run (*engine, silence, 64);

    // With a single channel, left and side have no counterpart to differ from, so both targets
    // become stereo.
    EXPECT_EQ (engine->firTargets[0].placement, static_cast<int32_t> (BandPlacement::stereo));
    EXPECT_EQ (engine->firTargets[1].placement, static_cast<int32_t> (BandPlacement::stereo));
}

TEST (LinearPhasePath, SingleSampleBlocksStepTheDesignOnlyOnGridPoints)
{
    // No band is set and settle is not called, so the job observed is the first one after the
    // setup.
    auto engine = makeEngine (48000.0, 1, 2, 64);
    const auto steps = engine->multirateEngines[1]->getDesignSteps();
    juce::AudioBuffer<float> sample (2, 1);
    sample.clear();

    int64_t processed = 0;
    int64_t started = -1;

    // The limit lies two grid periods past the expected end, so a job that never starts or
    // finishes fails the test instead of hanging it.
    while (processed < 64 * (steps + 2))
    {
        engine->process (sample, nullptr);
        ++processed;

        // Recorded after the count goes up, so 64 means the block that completed the first grid
        // cell.
        if (started < 0 && designRunning (*engine))
            started = processed;

        if (started >= 0 && !designRunning (*engine))
            break;
    }

    // The first grid point starts the job and takes its first step; each later one a step.
    EXPECT_EQ (started, 64);
    // With three steps, for example, they fall at samples 64, 128 and 192, and the job ends on the
    // last.
    EXPECT_EQ (processed, 64 * steps);
}

TEST (LinearPhasePath, PrefetchingLeavesTheOutputAsItIs)
{
    // Beside the audio thread from the switch on: the lines, the designs and the glide all
    // run while their pages are made resident.
    auto plain = makeEngine (48000.0, 1);
    auto prefetched = makeEngine (48000.0, 1);

    for (auto* engine : {plain.get(), prefetched.get()})
        setBand (*engine, 3, {.freq = 300.0f, .gainDb = -6.0f, .q = 2.0f});

    // Called before the first block and without settle, so the first design still lies ahead when
    // processing begins.
    prefetched->prefetchCurrentMode();

    // The latency plus one second, so that filtered noise and not just the initial delay is
    // compared.
    const auto length = plain->getLinearPhaseLatency() + 48000;
    auto expected = velto::test::noise (2, length, 7);
    // Both engines need the same input, so the copy is made before run overwrites it.
    auto actual = expected;
    run (*plain, expected, 256);
    run (*prefetched, actual, 256);

    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t t = 0; t < expected[ch].size(); ++t)
            ASSERT_EQ (std::bit_cast<uint32_t> (actual[ch][t]), std::bit_cast<uint32_t> (expected[ch][t]))
                << "channel " << ch << " sample " << t;
}
