#include "engine/EqualiserEngine.h"
#include "tests/engine/BandSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;
constexpr int fadeLength = 960; // 20 ms

// A stereo engine with one bell that acts differently on each side, and input gains that
// differ too, so that a fade mixing up the channels cannot pass.
std::unique_ptr<EqualiserEngine> makeEngine()
{
    auto engine = std::make_unique<EqualiserEngine>();

    for (auto& slot : engine->bands)
        velto::test::apply (slot, {.present = false});

    velto::test::apply (engine->bands[0],
                        {.type = BandType::bell, .freq = 900.0f, .gainDb = 10.0f, .q = 0.7f});
    velto::test::apply (engine->bands[1], {.type = BandType::bell,
                                           .freq = 3000.0f,
                                           .gainDb = -12.0f,
                                           .q = 2.0f,
                                           .placement = static_cast<int> (BandPlacement::right)});
    engine->prepare ({fs, static_cast<juce::uint32> (blockSize), 2});
    engine->inputGain[0] = 0.5f;
    engine->inputGain[1] = 2.0f;
    return engine;
}

TEST (BypassCrossfade, EachChannelFadesBetweenItsOwnDryAndProcessedSignal)
{
    // A twin that is never bypassed gives each channel's processed signal.
    const auto engine = makeEngine();
    const auto twin = makeEngine();
    const auto latency = engine->latencySamples;
    ASSERT_GT (latency, 0);

    juce::Random random (7);
    std::array<std::vector<float>, 2> history;
    constexpr int onAt = 4, offAt = 9;

    for (int b = 0; b < 14; ++b)
    {
        if (b == onAt)
            engine->globalBypass.store (true);
        if (b == offAt)
            engine->globalBypass.store (false);

        // Unrelated noise on each side, the right one louder.
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = (ch == 0 ? 0.5f : 1.0f) * (random.nextFloat() - 0.5f);
                buffer.setSample (ch, i, x);
                history[static_cast<size_t> (ch)].push_back (x);
            }
        }

        auto processed = buffer;
        engine->process (buffer, nullptr);
        twin->process (processed, nullptr);

        // Blocks on the fades and after them; the fade is 960 samples, so each spans two blocks.
        const auto sinceOn = (b - onAt) * blockSize, sinceOff = (b - offAt) * blockSize;

        if (b < onAt)
            continue;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto gain = ch == 0 ? 0.5f : 2.0f;

            for (int i = 0; i < blockSize; ++i)
            {
                // Dry: this channel's own input times its own gain, delayed like the path.
                const auto t = static_cast<int> (history[static_cast<size_t> (ch)].size()) - blockSize + i;
                const auto dry =
                    t >= latency ? gain * history[static_cast<size_t> (ch)][static_cast<size_t> (t - latency)]
                                 : 0.0f;
                const auto step = [] (int n)
                { return static_cast<float> (std::min (n + 1, fadeLength)) / fadeLength; };
                const auto m = b < offAt ? step (sinceOn + i) : 1.0f - step (sinceOff + i);
                const auto expected = m * dry + (1.0f - m) * processed.getSample (ch, i);
                // The ramp is summed in single precision, so it drifts a little from the exact line.
                ASSERT_NEAR (buffer.getSample (ch, i), expected, 1.0e-4f)
                    << "block " << b << " channel " << ch << " sample " << i << " mix " << m;
            }
        }
    }
}
} // namespace
