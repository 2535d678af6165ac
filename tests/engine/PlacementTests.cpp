#include "engine/EqualiserEngine.h"
#include "tests/engine/BandSettings.h"
#include "tests/engine/BellResponse.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <array>
#include <complex>
#include <memory>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using velto::test::BandSettings;
using Complex = std::complex<double>;
using Matrix = std::array<std::array<Complex, 2>, 2>; // [output channel][input channel]

constexpr double fs = 48000.0;
constexpr int blockSize = 480;

// An engine with only the first slot in use, if any, prepared for stereo.
std::unique_ptr<EqualiserEngine> makeEngine (const std::optional<BandSettings>& band)
{
    auto engine = std::make_unique<EqualiserEngine>();

    for (auto& slot : engine->bands)
        velto::test::apply (slot, {.present = false});

    if (band)
        velto::test::apply (engine->bands[0], *band);

    engine->prepare ({fs, static_cast<juce::uint32> (blockSize), 2});
    return engine;
}

void run (EqualiserEngine& engine, juce::AudioBuffer<float>& signal,
          const juce::AudioBuffer<float>* sidechain)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, blockSize);

        if (sidechain == nullptr)
        {
            engine.process (block, nullptr);
            continue;
        }

        juce::AudioBuffer<float> side (const_cast<float* const*> (sidechain->getArrayOfReadPointers()),
                                       sidechain->getNumChannels(), start, blockSize);
        engine.process (block, &side);
    }
}

// The component at freq over the last tenth of a second: whole periods of every tone used.
Complex phasor (const juce::AudioBuffer<float>& signal, int channel, double freq)
{
    const auto end = signal.getNumSamples();
    const auto start = end - static_cast<int> (0.1 * fs);
    const auto* x = signal.getReadPointer (channel);
    Complex sum;

    for (int i = start; i < end; ++i)
        sum += static_cast<double> (x[i]) * std::polar (1.0, -2.0 * std::numbers::pi * freq * i / fs);

    return 2.0 * sum / static_cast<double> (end - start);
}

// What a band of response h does to a stereo pair, from each placement's definition:
// Mid and Side filter (L + R) / 2 or (L - R) / 2 and leave the other half as it was.
Matrix transfer (BandPlacement placement, Complex h)
{
    const auto half = 0.5 * (h + 1.0);
    const auto cross = 0.5 * (h - 1.0);

    switch (placement)
    {
    case BandPlacement::stereo:
        return {{{h, 0.0}, {0.0, h}}};
    case BandPlacement::left:
        return {{{h, 0.0}, {0.0, 1.0}}};
    case BandPlacement::right:
        return {{{1.0, 0.0}, {0.0, h}}};
    case BandPlacement::mid:
        return {{{half, cross}, {cross, half}}};
    case BandPlacement::side:
        return {{{half, -cross}, {-cross, half}}};
    }

    return {};
}

struct PlacementCase
{
    std::string name;
    BandPlacement placement;
};

void PrintTo (const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlacementValueTest : public testing::TestWithParam<PlacementCase>
{
};

// Left and right carry tones of their own, one at the band's centre and one on its skirt, so
// each of the four paths from an input to an output shows on its own. Against an engine
// without bands, the oversampler's share cancels and only the band's matrix is left.
TEST_P (PlacementValueTest, OutputIsThePlacementsMatrixOfTheBellResponse)
{
    constexpr double centre = 1000.0, gainDb = 12.0, q = 2.0;
    constexpr double leftTone = 1000.0, rightTone = 1250.0;
    const auto placement = GetParam().placement;

    juce::AudioBuffer<float> input (2, static_cast<int> (0.4 * fs));
    velto::test::fillSine (input, 0, leftTone, 0.1f, fs);
    velto::test::fillSine (input, 1, rightTone, 0.1f, fs);

    auto flat = input;
    run (*makeEngine (std::nullopt), flat, nullptr);

    auto banded = input;
    run (*makeEngine (BandSettings{.type = BandType::bell,
                                   .freq = static_cast<float> (centre),
                                   .gainDb = static_cast<float> (gainDb),
                                   .q = static_cast<float> (q),
                                   .placement = static_cast<int> (placement)}),
         banded, nullptr);

    // The bands run at twice the host rate.
    const double tones[] = {leftTone, rightTone};

    for (int in = 0; in < 2; ++in)
    {
        const auto h = velto::test::digitalBell (centre, gainDb, q, tones[in], 2.0 * fs);
        const auto reference = phasor (flat, in, tones[in]);
        const auto matrix = transfer (placement, h);

        for (int out = 0; out < 2; ++out)
        {
            const auto expected = matrix[static_cast<size_t> (out)][static_cast<size_t> (in)] * reference;
            const auto measured = phasor (banded, out, tones[in]);
            EXPECT_LT (std::abs (measured - expected), 1.0e-4 * std::abs (reference))
                << "input " << in << " to output " << out << ": measured " << measured << ", expected "
                << expected;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Placements, PlacementValueTest,
                          testing::Values (PlacementCase{"Stereo", BandPlacement::stereo},
                                           PlacementCase{"Left", BandPlacement::left},
                                           PlacementCase{"Right", BandPlacement::right},
                                           PlacementCase{"Mid", BandPlacement::mid},
                                           PlacementCase{"Side", BandPlacement::side}),
                          [] (const auto& testCase) { return testCase.param.name; });

//==============================================================================
struct SidechainCase
{
    std::string name;
    BandPlacement placement;
    bool sidechainIsMid; // else it is pure side: left and right in opposite phase
    bool reduces;
};

void PrintTo (const SidechainCase& c, std::ostream* os)
{
    *os << c.name;
}

// A dynamic bell at 1 kHz in the given placement that listens to the side-chain.
std::unique_ptr<EqualiserEngine> makeListeningEngine (BandPlacement placement, bool learnedThreshold)
{
    return makeEngine (BandSettings{.type = BandType::bell,
                                    .freq = 1000.0f,
                                    .gainDb = 0.0f,
                                    .q = 1.0f,
                                    .placement = static_cast<int> (placement),
                                    .dynamicActive = true,
                                    .dynRange = 12.0f,
                                    .dynThreshold = -30.0f,
                                    .dynAuto = learnedThreshold,
                                    .dynExternal = true});
}

// A quiet 1 kHz tone run against a loud one on the side-chain, all mid or all side, that is
// quieter still for its first quietPart samples. Only the left of the signal carries the tone,
// so that mid and side each hold half of it.
juce::AudioBuffer<float> runAgainstSidechain (EqualiserEngine& engine, bool sidechainIsMid, int length,
                                              int quietPart)
{
    juce::AudioBuffer<float> sidechain (2, length);
    velto::test::fillSine (sidechain, 0, 1000.0, 0.5f, fs);
    velto::test::fillSine (sidechain, 1, 1000.0, 0.5f, fs);
    sidechain.applyGain (0, quietPart, 0.01f);

    if (!sidechainIsMid)
        sidechain.applyGain (1, 0, length, -1.0f);

    juce::AudioBuffer<float> signal (2, length);
    signal.clear();
    velto::test::fillSine (signal, 0, 1000.0, 0.01f, fs);
    run (engine, signal, &sidechain);
    return signal;
}

// The band reports the reduction, and it acts on the band's own part of the signal at the
// band's centre, leaving the other part as it was.
void expectCutOfOwnPartAlone (const EqualiserEngine& engine, const juce::AudioBuffer<float>& signal,
                              BandPlacement placement, double reductionDb)
{
    EXPECT_NEAR (engine.bandReductionDb[0].load(), reductionDb, 0.1);

    const auto left = phasor (signal, 0, 1000.0), right = phasor (signal, 1, 1000.0);
    const auto ownPart = placement == BandPlacement::mid ? 0.5 * (left + right) : 0.5 * (left - right);
    const auto otherPart = placement == BandPlacement::mid ? 0.5 * (left - right) : 0.5 * (left + right);
    EXPECT_NEAR (20.0 * std::log10 (std::abs (ownPart) / 0.005), -reductionDb, 0.05);
    EXPECT_NEAR (20.0 * std::log10 (std::abs (otherPart) / 0.005), 0.0, 0.05);
}

class PlacementSidechainTest : public testing::TestWithParam<SidechainCase>
{
};

// A Mid band hears (L + R) / 2 of the side-chain and a Side band (L - R) / 2: a loud side-chain
// that is all mid must move only the Mid band, one that is all side only the Side band. The main
// input is too quiet to reach the threshold on its own.
TEST_P (PlacementSidechainTest, MidAndSideBandsHearTheirPartOfTheSidechain)
{
    const auto& c = GetParam();
    auto engine = makeListeningEngine (c.placement, false);

    const auto signal = runAgainstSidechain (*engine, c.sidechainIsMid, static_cast<int> (0.5 * fs), 0);

    expectCutOfOwnPartAlone (*engine, signal, c.placement, c.reduces ? 12.0 : 0.0);
}

std::vector<SidechainCase> sidechainCases()
{
    return {SidechainCase{"MidBandWithMidSidechain", BandPlacement::mid, true, true},
            SidechainCase{"MidBandWithSideSidechain", BandPlacement::mid, false, false},
            SidechainCase{"SideBandWithSideSidechain", BandPlacement::side, false, true},
            SidechainCase{"SideBandWithMidSidechain", BandPlacement::side, true, false}};
}

INSTANTIATE_TEST_SUITE_P (Placements, PlacementSidechainTest, testing::ValuesIn (sidechainCases()),
                          [] (const auto& testCase) { return testCase.param.name; });

//==============================================================================
// The same Mid and Side bands with a threshold they learn, in both processing modes, and under
// every instruction set the build holds, the plain ones without vector lanes included: each
// detector path must hear only its band's part of the side-chain.
using SidechainPathCase = std::tuple<SidechainCase, bool, int, int64_t>;

class PlacementSidechainPathTest : public testing::TestWithParam<SidechainPathCase>
{
protected:
    void SetUp() override { hwy::SetSupportedTargetsForTest (std::get<3> (GetParam())); }
    void TearDown() override { hwy::SetSupportedTargetsForTest (0); }
};

TEST_P (PlacementSidechainPathTest, MidAndSideBandsHearTheirPartOfTheSidechain)
{
    const auto& [c, learned, mode, target] = GetParam();
    juce::ignoreUnused (target);
    auto engine = makeListeningEngine (c.placement, learned);
    engine->setEqMode (mode);

    // A learned threshold follows a steady level and gives next to no change: the side-chain
    // is quiet while the band learns, then loud, and the band acts on the jump, up to its
    // limit of 3 dB.
    const auto length = static_cast<int> (0.8 * fs);
    const auto signal = runAgainstSidechain (*engine, c.sidechainIsMid, length, learned ? length / 2 : 0);

    expectCutOfOwnPartAlone (*engine, signal, c.placement, !c.reduces ? 0.0 : learned ? 3.0 : 12.0);
}

INSTANTIATE_TEST_SUITE_P (Placements, PlacementSidechainPathTest,
                          testing::Combine (testing::ValuesIn (sidechainCases()), testing::Bool(),
                                            testing::Values (0, 1),
                                            testing::ValuesIn (hwy::SupportedAndGeneratedTargets())),
                          [] (const testing::TestParamInfo<SidechainPathCase>& info)
                          {
                              return std::get<0> (info.param).name +
                                     (std::get<1> (info.param) ? "LearnedThreshold" : "ManualThreshold") +
                                     (std::get<2> (info.param) == 1 ? "LinearPhase" : "ZeroLatency") +
                                     hwy::TargetName (std::get<3> (info.param));
                          });
} // namespace
