// The engine feeds its analyser: the dry signal (after the input gains) into the input curve,
// the final output into the output curve, from the audio thread at the end of each block.
// The analyser's clock stands still here, so a pre-empted test thread never lets the curves
// decay between blocks.

#include "engine/EqualiserEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>

namespace
{
using velto::SpectrumAnalyser;
using namespace std::chrono_literals;

TEST (SpectrumAnalyserInEngine, PreparationStartsItAndEveryBlockFeedsIt)
{
    constexpr double fs = 48000.0;
    constexpr int blockSize = 512;
    constexpr int thousandHzPoint = 283;

    auto engine = std::make_unique<EqualiserEngine>();

    for (auto& band : engine->bands)
        if (band.setParameters (BandType::bell, true, 1000.0f, 0.0f, 1.0f, false, 0, 0, false, false, 0.0f,
                                -24.0f, false, false, false))
            band.updateCoefficients (2.0 * fs);

    EXPECT_FALSE (engine->analyser.isThreadRunning());
    engine->analyser.setClock ([] { return 0.0; });
    auto reader = std::make_optional<SpectrumAnalyser::ScopedReader> (engine->analyser);
    engine->prepare ({fs, (juce::uint32)blockSize, 2});
    ASSERT_TRUE (engine->analyser.isThreadRunning());
    EXPECT_EQ (engine->analyser.getHopSize(), 800);

    // Output gain only: the processed curve reads 6 dB below the dry one.
    engine->outputGain[0] = engine->outputGain[1] = 0.5f;

    juce::AudioBuffer<float> buffer (2, blockSize);
    int64_t n = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;

    while (engine->analyser.analysisCount.load() < 40 && std::chrono::steady_clock::now() < end)
    {
        for (int i = 0; i < blockSize; ++i, ++n)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, (float)std::sin (2.0 * std::numbers::pi * 1000.0 * (double)n / fs));

        engine->process (buffer, nullptr);
        std::this_thread::sleep_for (1ms);
    }

    ASSERT_GE (engine->analyser.analysisCount.load(), 40u);
    EXPECT_NEAR (engine->analyser.inputSpectrumDb[thousandHzPoint].load(), 0.0f, 1.5f);
    EXPECT_NEAR (engine->analyser.outputSpectrumDb[thousandHzPoint].load(), -6.0f, 1.5f);

    // Destroyed with its thread running.
    reader.reset();
    engine.reset();
}

// A one-channel block in an engine prepared for two: the dry copy's second channel holds
// nothing of this block, so the input curve must come from its first channel alone, as the
// output curve does.
TEST (SpectrumAnalyserInEngine, MonoBlocksInAStereoEngineFeedBothCurvesAlike)
{
    constexpr double fs = 48000.0;
    constexpr int blockSize = 512;
    constexpr int thousandHzPoint = 283;

    auto engine = std::make_unique<EqualiserEngine>();
    engine->analyser.setClock ([] { return 0.0; });
    const SpectrumAnalyser::ScopedReader reader (engine->analyser);
    engine->prepare ({fs, (juce::uint32)blockSize, 2});

    juce::AudioBuffer<float> stereo (2, blockSize), mono (1, blockSize);
    int64_t n = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;

    // A stereo block first leaves a 5 kHz tone behind in the dry copy's second channel.
    for (int i = 0; i < blockSize; ++i)
    {
        stereo.setSample (0, i, 0.0f);
        stereo.setSample (1, i, (float)std::sin (2.0 * std::numbers::pi * 5000.0 * (double)i / fs));
    }

    engine->process (stereo, nullptr);
    engine->analyser.resetRequested.store (true);

    while (engine->analyser.analysisCount.load() < 40 && std::chrono::steady_clock::now() < end)
    {
        for (int i = 0; i < blockSize; ++i, ++n)
            mono.setSample (0, i, (float)std::sin (2.0 * std::numbers::pi * 1000.0 * (double)n / fs));

        engine->process (mono, nullptr);
        std::this_thread::sleep_for (1ms);
    }

    ASSERT_GE (engine->analyser.analysisCount.load(), 40u);

    // Mono feeds both rings of a pair: a full-scale tone reads 0 dB on both curves.
    EXPECT_NEAR (engine->analyser.inputSpectrumDb[thousandHzPoint].load(), 0.0f, 1.5f);
    EXPECT_NEAR (engine->analyser.outputSpectrumDb[thousandHzPoint].load(), 0.0f, 1.5f);

    constexpr int fiveKHzPoint = 399;
    EXPECT_LT (engine->analyser.inputSpectrumDb[fiveKHzPoint].load(), -60.0f);
}
} // namespace
