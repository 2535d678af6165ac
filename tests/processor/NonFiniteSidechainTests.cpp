#include "tests/support/ProcessorTestHelpers.h"
#include "tests/support/SampleComparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

// A NaN or infinity on one side-chain channel, as a host may hand it: the bands that listen to
// the side-chain must go on as if a zero stood in its place, on both output channels. One such
// sample inside a detector's recursive state would deafen it for the rest of the session.
namespace
{
using namespace velto::test;

constexpr double fs = 48000.0;
constexpr int blockSize = 256;
constexpr int length = 24000;
constexpr int badStart = 3001;

struct SidechainCase
{
    int channel; // of the side-chain: 0 left, 1 right
    float bad;
    int count;
    int mode;
};

void PrintTo (const SidechainCase& c, std::ostream* os)
{
    *os << "side-chain " << (c.channel == 0 ? "left" : "right") << ", " << c.bad
        << (c.count == 1 ? " once" : " burst") << (c.mode == 1 ? ", linear phase" : ", zero latency");
}

// Bands of every placement that hear the side-chain, each set by its parameters.
void setListeningBands (VeltoLmAudioProcessor& processor, int mode)
{
    const struct
    {
        int type;
        float freq;
        int placement;
    } bands[] = {{0, 300.0f, 0}, {0, 700.0f, 1}, {0, 1100.0f, 2}, {1, 150.0f, 3}, {2, 5000.0f, 4}};

    for (int k = 1; k <= 24; ++k)
        setParameter (processor, "band" + juce::String (k) + "_present", k <= 5 ? 1.0f : 0.0f);

    for (int k = 0; k < 5; ++k)
    {
        const auto prefix = "band" + juce::String (k + 1);
        setParameter (processor, prefix + "_enabled", 1.0f);
        setParameter (processor, prefix + "_type", static_cast<float> (bands[k].type));
        setParameter (processor, prefix + "_freq", bands[k].freq);
        setParameter (processor, prefix + "_gain", 2.0f);
        setParameter (processor, prefix + "_placement", static_cast<float> (bands[k].placement));
        setParameter (processor, prefix + "_dynamic", 1.0f);
        setParameter (processor, prefix + "_dyn_auto", 0.0f);
        setParameter (processor, prefix + "_dyn_ext", 1.0f);
        setParameter (processor, prefix + "_dyn_range", 12.0f);
        setParameter (processor, prefix + "_dyn_threshold", -40.0f);
    }

    setParameter (processor, "eq_mode", static_cast<float> (mode));
}

// Main input on channels 0 and 1, the side-chain (left and right, apart) on 2 and 3.
juce::AudioBuffer<float> makeHostBuffer()
{
    juce::AudioBuffer<float> buffer (4, length);
    juce::Random random (11);

    for (int ch = 0; ch < 4; ++ch)
    {
        const auto gain = ch < 2 ? 0.25f : ch == 2 ? 0.6f : -0.45f;

        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i,
                              gain * std::sin (0.03f * static_cast<float> (i) + static_cast<float> (ch)) +
                                  0.05f * (random.nextFloat() - 0.5f));
    }

    return buffer;
}

juce::AudioBuffer<float> run (const SidechainCase& c, juce::AudioBuffer<float> buffer)
{
    VeltoLmAudioProcessor processor;
    setLayout (processor, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(),
               juce::AudioChannelSet::stereo());
    setListeningBands (processor, c.mode);
    prepare (processor, fs, blockSize);
    processInBlocks (processor, buffer, blockSize);
    return buffer;
}

class NonFiniteSidechain : public testing::TestWithParam<SidechainCase>
{
};

TEST_P (NonFiniteSidechain, IsHeardAsSilenceOnThatChannelAlone)
{
    const auto& c = GetParam();
    auto poisoned = makeHostBuffer();
    auto zeroed = poisoned;

    for (int i = badStart; i < badStart + c.count; ++i)
    {
        poisoned.setSample (2 + c.channel, i, c.bad);
        zeroed.setSample (2 + c.channel, i, 0.0f);
    }

    const auto out = run (c, poisoned);
    const auto expected = run (c, zeroed);

    velto::test::expectSameFiniteSamples (out, expected, length, "output channel ");

    // The side-chain moved the bands: without it the output would differ.
    auto quiet = makeHostBuffer();
    quiet.clear (2, 0, length);
    quiet.clear (3, 0, length);
    const auto unheard = run (c, quiet);
    auto differs = false;

    for (int i = length - 4096; i < length && !differs; ++i)
        differs = std::abs (unheard.getSample (0, i) - expected.getSample (0, i)) > 1.0e-3f;

    EXPECT_TRUE (differs) << "the side-chain changed nothing";
}

INSTANTIATE_TEST_SUITE_P (Processor, NonFiniteSidechain,
                          testing::ValuesIn (velto::test::oneChannelNonFiniteCases<SidechainCase>()));
} // namespace
