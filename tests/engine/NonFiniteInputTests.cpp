/*
 * Feeds the equaliser engine NaN and infinite samples and holds its output against that of a twin
 * engine whose input has zeros in the same places. Two engines are built from the same settings
 * for each case, because an engine carries state from block to block and cannot serve both runs.
 * The first suite varies mode, character and bypass; the second spoils one channel at a time and
 * adds a finite side-chain. Setup keeps a fixed order: band settings, prepare, coefficients, mode,
 * and only then the blocks in sequence.
 */
#include "engine/EqualiserEngine.h"
#include "tests/engine/BandSettings.h"
#include "tests/support/SampleComparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace
{
using velto::test::BandSettings;

constexpr double fs = 48000.0;
// 24000 samples make 46 full blocks and a last one of 448, so a short block is processed too.
constexpr int blockSize = 512;
constexpr int length = 24000;
// Sample 3001 lies 441 samples into the block that starts at 2560, and a burst of 64 ends at 3064,
// before the next block starts at 3072. The bad samples therefore sit inside a single block.
constexpr int badStart = 3001;
// Bypass, where a case asks for it, holds until well after the bad samples.
constexpr int bypassEnd = 9000;

struct NonFiniteCase
{
    float bad;
    int count; // 1: one sample on the left channel; more: a burst on both channels
    int mode;
    int character;
    bool bypassed;
};

// GoogleTest finds this overload through the namespace of its argument and prints the case with it
// when a test fails, so it has to stay in the namespace of the type.
void PrintTo (const NonFiniteCase& c, std::ostream* os)
{
    *os << c.bad << (c.count == 1 ? " once" : " burst") << (c.mode == 1 ? ", linear phase" : ", zero latency")
        << ", character " << c.character << (c.bypassed ? ", bypassed" : "");
}

// The given bands first and the rest absent, prepared for stereo with their coefficients in
// place, in the given mode and with the linear-phase filter due for a rebuild.
std::unique_ptr<EqualiserEngine> makePreparedEngine (std::span<const BandSettings> settings, int mode)
{
    auto engine = std::make_unique<EqualiserEngine>();

    // Every slot is written, the unused ones as absent, so the result does not depend on which
    // bands a new engine starts with.
    for (size_t k = 0; k < static_cast<size_t> (velto::numBands); ++k)
        velto::test::apply (engine->bands[k],
                            k < settings.size() ? settings[k] : BandSettings{.present = false});

    engine->prepare ({fs, blockSize, 2});

    // The bands run at twice the host rate, so their coefficients are computed for 96 kHz.
    for (auto& band : engine->bands)
        band.updateCoefficients (2.0 * fs);

    engine->setEqMode (mode);
    engine->firRebuildPending = true;
    return engine;
}

// A setting that reaches every kind of state: plain, mid, side and dynamic bells, a steep cut
// with extra sections, automatic gain and the chosen character.
std::unique_ptr<EqualiserEngine> makeEngine (const NonFiniteCase& c)
{
    const BandSettings settings[] = {
        {.type = BandType::bell, .freq = 200.0f, .gainDb = 6.0f, .q = 2.0f},
        {.type = BandType::bell, .freq = 1500.0f, .gainDb = -4.0f, .placement = 3},
        {.type = BandType::highShelf, .freq = 6000.0f, .gainDb = 3.0f, .placement = 4},
        {.type = BandType::bell,
         .freq = 3000.0f,
         .gainDb = 0.0f,
         .dynamicActive = true,
         .dynRange = 12.0f,
         .dynThreshold = -40.0f},
        {.type = BandType::lowCut, .freq = 40.0f, .slope = 3},
    };

    auto engine = makePreparedEngine (settings, c.mode);
    engine->characterMode = c.character;
    engine->autoGainEnabled = true;
    engine->autoGainDirty = true;
    return engine;
}

juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (2, length);
    // The fixed seed makes every call return the same signal. The channels differ by one radian of
    // phase and by their noise, so an exchange of left and right would show; samples stay within
    // about 0.3.
    juce::Random random (7);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            input.setSample (ch, i,
                             0.25f * std::sin (0.05f * static_cast<float> (i) + static_cast<float> (ch)) +
                                 0.1f * (random.nextFloat() - 0.5f));

    return input;
}

// Runs the whole signal in blocks; the published values are checked after every block.
juce::AudioBuffer<float> run (EqualiserEngine& engine, juce::AudioBuffer<float> signal, bool bypassed)
{
    for (int start = 0; start < length; start += blockSize)
    {
        // The flag changes only between blocks: with bypassEnd at 9000, the block at 8704 is still
        // bypassed and the one at 9216 is the first that is not.
        engine.globalBypass.store (bypassed && start < bypassEnd);
        // The block refers to the memory of signal at this offset, so the engine writes its output
        // over the input. As signal is passed by value, the caller's buffer keeps its samples.
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start,
                                        std::min (blockSize, length - start));
        engine.process (block, nullptr);

        // Checked in every block, since a later block could replace a bad value with a finite one.
        // These are EXPECT checks because a fatal ASSERT cannot be used in a function that returns
        // a value.
        for (const auto& peak : engine.outputPeakDb)
            EXPECT_TRUE (std::isfinite (peak.load())) << "block at " << start;

        for (const auto& reduction : engine.bandReductionDb)
            EXPECT_TRUE (std::isfinite (reduction.load())) << "block at " << start;
    }

    return signal;
}

class NonFiniteInput : public testing::TestWithParam<NonFiniteCase>
{
};

TEST_P (NonFiniteInput, IsTakenAsSilence)
{
    const auto& c = GetParam();
    const auto clean = makeInput();
    auto poisoned = clean;
    auto zeroed = clean;

    for (int i = badStart; i < badStart + c.count; ++i)
    {
        // A single bad sample goes to the left channel alone, a burst to both. The same positions
        // are zeroed for the twin, so the two inputs differ nowhere else.
        for (int ch = 0; ch < (c.count == 1 ? 1 : 2); ++ch)
        {
            poisoned.setSample (ch, i, c.bad);
            zeroed.setSample (ch, i, 0.0f);
        }
    }

    auto engine = makeEngine (c);
    auto twin = makeEngine (c);
    const auto out = run (*engine, poisoned, c.bypassed);
    const auto expected = run (*twin, zeroed, c.bypassed);

    // Comparing the full length also covers what the engine does after the bad samples. The
    // magnitude check below starts at sample 19904, well after bypass has ended.
    velto::test::expectSameFiniteSamples (out, expected, length, "channel ");

    // The signal went through: this is no comparison of two silences.
    EXPECT_GT (expected.getMagnitude (0, length - 4096, 4096), 0.01f);
}

std::vector<NonFiniteCase> allCases()
{
    // Three values, two counts, two modes, three characters and two bypass states give 72 cases.
    std::vector<NonFiniteCase> cases;
    constexpr auto inf = std::numeric_limits<float>::infinity();

    for (const auto bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
        for (const auto count : {1, 64})
            for (const auto mode : {0, 1})
                for (const auto character : {0, 1, 2})
                    for (const auto bypassed : {false, true})
                        cases.push_back ({bad, count, mode, character, bypassed});

    return cases;
}

INSTANTIATE_TEST_SUITE_P (Engine, NonFiniteInput, testing::ValuesIn (allCases()));

//==============================================================================
// One main channel at a time, the right one included, with bands of every placement (some of
// them listening to a clean side-chain): the other channel must come out as if nothing happened.
struct ChannelCase
{
    int channel;
    float bad;
    int count;
    int mode;
};

void PrintTo (const ChannelCase& c, std::ostream* os)
{
    *os << (c.channel == 0 ? "left" : "right") << ", " << c.bad << (c.count == 1 ? " once" : " burst")
        << (c.mode == 1 ? ", linear phase" : ", zero latency");
}

std::unique_ptr<EqualiserEngine> makePlacedEngine (int mode)
{
    const auto dynamic = [] (BandType type, float freq, int placement, bool external)
    {
        return BandSettings{.type = type,
                            .freq = freq,
                            .gainDb = 2.0f,
                            .placement = placement,
                            .dynamicActive = true,
                            .dynRange = 12.0f,
                            .dynThreshold = -40.0f,
                            .dynExternal = external};
    };
    // Five dynamic bands cover placements 0 to 4, two of them driven by the side-chain; two static
    // bands follow on placements 2 and 1.
    const BandSettings settings[] = {
        dynamic (BandType::bell, 300.0f, 0, false),
        dynamic (BandType::bell, 700.0f, 1, true),
        dynamic (BandType::bell, 1100.0f, 2, false),
        dynamic (BandType::lowShelf, 150.0f, 3, false),
        dynamic (BandType::highShelf, 5000.0f, 4, true),
        {.type = BandType::bell, .freq = 4000.0f, .gainDb = -5.0f, .placement = 2},
        {.type = BandType::highCut, .freq = 12000.0f, .slope = 2, .placement = 1},
    };

    return makePreparedEngine (settings, mode);
}

juce::AudioBuffer<float> runWithSidechain (EqualiserEngine& engine, juce::AudioBuffer<float> signal,
                                           const juce::AudioBuffer<float>& sidechain)
{
    for (int start = 0; start < length; start += blockSize)
    {
        const auto n = std::min (blockSize, length - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, n);
        // The buffer's constructor takes pointers to writable samples, hence the cast; the const
        // view does not change them here.
        const juce::AudioBuffer<float> side (const_cast<float* const*> (sidechain.getArrayOfReadPointers()),
                                             2, start, n);
        engine.process (block, &side);
    }

    return signal;
}

class NonFiniteChannel : public testing::TestWithParam<ChannelCase>
{
};

TEST_P (NonFiniteChannel, IsTakenAsSilenceOnThatChannelAlone)
{
    const auto& c = GetParam();
    const auto input = makeInput();
    // With the fixed seed this is the input signal again, at twice the level. Both engines get the
    // same side-chain, so the bands that listen to it have equal input in both runs.
    auto sidechain = makeInput();
    sidechain.applyGain (2.0f);

    auto poisoned = input, zeroed = input;

    for (int i = badStart; i < badStart + c.count; ++i)
    {
        poisoned.setSample (c.channel, i, c.bad);
        zeroed.setSample (c.channel, i, 0.0f);
    }

    auto engine = makePlacedEngine (c.mode);
    auto twin = makePlacedEngine (c.mode);
    const auto out = runWithSidechain (*engine, poisoned, sidechain);
    const auto expected = runWithSidechain (*twin, zeroed, sidechain);

    velto::test::expectSameFiniteSamples (out, expected, length, "output channel ");

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_GT (expected.getMagnitude (ch, length - 4096, 4096), 0.01f) << "output channel " << ch;

    // Here the reductions are compared once, as the last block left them, and must be equal
    // exactly. A NaN equals nothing, itself included, so it would fail even if both engines held
    // one.
    for (size_t k = 0; k < engine->bands.size(); ++k)
        EXPECT_EQ (engine->bandReductionDb[k].load(), twin->bandReductionDb[k].load()) << "band " << k;
}

INSTANTIATE_TEST_SUITE_P (Engine, NonFiniteChannel,
                          testing::ValuesIn (velto::test::oneChannelNonFiniteCases<ChannelCase>()));
} // namespace
