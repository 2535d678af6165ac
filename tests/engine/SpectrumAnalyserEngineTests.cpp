// The engine feeds its analyser: the dry signal (after the input gains) into the input curve,
// the final output into the output curve, from the audio thread at the end of each block.

#include "engine/EqualiserEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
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
    engine.reset();
}
} // namespace
