/*
 * Checks that processBandsOversampled gives exactly the samples of a plain loop over the same
 * bands. Two engines, fast and plain, get the same settings, the same glide steps and copies of
 * the same noise; one runs the engine's own loop, the other referenceBands. After each block the
 * test compares the output samples and the reduction and level that the detectors publish. Filter
 * and detector state carries over from block to block, so an error in the state also shows in
 * later blocks.
 */
#include "engine/EqualiserEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

namespace
{
constexpr double fs = 48000.0;

// The band loop as plainly as it can be written: every sample through the detector, the
// dynamic gain filter and EqBand::processCascade. The engine's own loop keeps filter state
// in registers and runs the detector ahead; it must give the very same bits.
void referenceBands (EqualiserEngine& engine, float* left, float* right, int n, const float* scLeft,
                     const float* scRight, int scLast, int position)
{
    for (auto& band : engine.bands)
    {
        // A skipped band runs neither its detector nor its filters, so their state stands still
        // while the band is off.
        if (!band.present.load() || !band.enabled.load())
            continue;

        auto& detector = band.detector;
        const auto external = band.dynExternal.load();
        // Without a right channel each band runs as a left band on chain 0, whatever its
        // placement; stereo, mid and side would read through the null right pointer.
        const auto placement = right == nullptr ? BandPlacement::left : band.placement;

        for (int i = 0; i < n; ++i)
        {
            // The sidechain has half as many frames as the block has samples, so two neighbours
            // share a frame: at position 0, samples 6 and 7 both read frame 3. The clamp holds the
            // last frame for a sample past the end.
            const auto index = std::clamp ((position + i) / 2, 0, scLast);
            // An external band without a sidechain hears silence, not the main signal.
            const auto a = external ? (scLeft != nullptr ? scLeft[index] : 0.0f) : 0.0f;
            const auto b = external ? (scRight != nullptr ? scRight[index] : 0.0f) : 0.0f;
            // While the detector is inactive and its value is below 1e-4 in size, the gain filter
            // is not called at all. Its state then stays put, and a loop that ran it anyway could
            // give other bits later.
            const auto runs = [&] (float g) { return detector.active || std::abs (g) >= 1.0e-4f; };

            switch (placement)
            {
            case BandPlacement::stereo:
            {
                auto l = left[i];
                auto r = right[i];
                // The detector hears the samples before this band changes them, and it is stepped
                // even when the gain filter is then skipped.
                const auto g = external ? detector.processSample (a, b, 2) : detector.processSample (l, r, 2);

                if (runs (g))
                {
                    l = detector.gainFilterL.process (l);
                    r = detector.gainFilterR.process (r);
                }

                left[i] = band.processCascade (0, l);
                right[i] = band.processCascade (1, r);
                break;
            }
            case BandPlacement::left:
            case BandPlacement::right:
            {
                // Left and right use their own cascade chains, 0 and 1, but share gainFilterL,
                // since one channel at most passes through the band.
                const auto chain = placement == BandPlacement::left ? 0 : 1;
                auto* x = chain == 0 ? left : right;
                auto v = x[i];

                if (runs (detector.processSample (external ? (chain == 0 ? a : b) : v, 0.0f, 1)))
                    v = detector.gainFilterL.process (v);

                x[i] = band.processCascade (chain, v);
                break;
            }
            case BandPlacement::mid:
            case BandPlacement::side:
            {
                const auto mid = placement == BandPlacement::mid;
                auto m = (left[i] + right[i]) * 0.5f;
                auto s = (left[i] - right[i]) * 0.5f;
                // A reference, so the filtered value lands back in m or s and the decoding below
                // picks it up. With left 1 and right 0 both are 0.5; halving mid gives 0.25, hence
                // left 0.75 and right -0.25.
                auto& v = mid ? m : s;
                // The sidechain is encoded as the signal is, so a side band listens to the side of
                // the sidechain.
                const auto heard = external ? (mid ? (a + b) * 0.5f : (a - b) * 0.5f) : v;

                if (runs (detector.processSample (heard, 0.0f, 1)))
                    v = detector.gainFilterL.process (v);

                v = band.processCascade (mid ? 0 : 1, v);
                left[i] = m + s;
                right[i] = m - s;
                break;
            }
            }
        }
    }
}

struct BandSet
{
    std::string name;
    int channels;
    bool withSidechain;
    // Samples per block at the doubled rate; the sidechain buffer gets half as many frames.
    int length = 128;
};

// GoogleTest finds this by argument-dependent lookup to print a parameter, so it must stay in the
// namespace of BandSet.
void PrintTo (const BandSet& s, std::ostream* os)
{
    *os << s.name;
}

class ZeroLatencyBandsTest : public testing::TestWithParam<BandSet>
{
protected:
    void SetUp() override
    {
        for (auto* engine : {&fast, &plain})
            engine->prepare ({fs, 512, static_cast<juce::uint32> (GetParam().channels)});
    }

    // Every type, slope, placement and dynamic setting, spread over the 24 slots.
    void setBands (EqualiserEngine& engine, int variant)
    {
        // Different periods mix the settings. Type runs through its five values while k / 5 holds
        // still, so slots 0 to 19 pair each type with each of the four slopes. Frequencies rise
        // from 40 Hz to about 16.7 kHz at slot 23, or about 20 kHz in the second variant.
        for (int k = 0; k < velto::numBands; ++k)
        {
            const auto type = static_cast<BandType> ((k + variant) % 5);
            auto& band = engine.bands[static_cast<size_t> (k)];
            const auto changed = band.setParameters (
                type, k % 7 != 6,
                40.0f * std::pow (1.3f, static_cast<float> (k)) * (variant == 0 ? 1.0f : 1.2f),
                (k % 2 == 0 ? 5.0f : -7.0f) + static_cast<float> (variant),
                0.5f + 0.2f * static_cast<float> (k % 5), false, (k / 5) % 4, k % 5, k % 11 != 10, k % 3 != 0,
                9.0f, -38.0f, k % 4 == 1, k % 6 == 2, k % 4 == 0);

            // The design rate is twice the base rate, the rate at which the bands run here.
            if (changed)
                band.updateCoefficients (2.0 * fs);
        }
    }

    std::unique_ptr<juce::AudioBuffer<float>> sidechain;
    EqualiserEngine fast;
    EqualiserEngine plain;
};

TEST_P (ZeroLatencyBandsTest, RegisterLoopMatchesThePlainLoopBitForBit)
{
    const auto channels = GetParam().channels;
    const auto length = GetParam().length;
    // The fixed seed repeats the same noise on each run, so a failing step can be reproduced.
    juce::Random random (42);
    juce::AudioBuffer<float> scBuffer (2, length / 2);
    // Taken once, before the buffer is filled: setSample writes in place, so the pointers see each
    // new block.
    const auto* scLeft = GetParam().withSidechain ? scBuffer.getReadPointer (0) : nullptr;
    const auto* scRight = GetParam().withSidechain ? scBuffer.getReadPointer (1) : nullptr;

    for (int variant = 0; variant < 2; ++variant)
    {
        // The second variant changes every type mid-run: the bands glide, and their chains
        // pass through mixed shapes on the way.
        setBands (fast, variant);
        setBands (plain, variant);

        for (int step = 0; step < 60; ++step)
        {
            juce::AudioBuffer<float> a (channels, length);
            // Ten loud steps, then ten quiet ones, make the detectors attack and release: peaks
            // are 0.4 or 0.01, the latter -40 dB. The sidechain is scaled by 1 - loud, so it is
            // loud while the main signal is quiet.
            const auto loud = step % 20 < 10 ? 0.8f : 0.02f;

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < length; ++i)
                    a.setSample (ch, i, loud * (random.nextFloat() - 0.5f));

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length / 2; ++i)
                    scBuffer.setSample (ch, i, (1.0f - loud) * (random.nextFloat() - 0.5f));

            // Copied before the fast engine overwrites its block in place.
            auto b = a;

            // Both engines take the same glide step before the block, so they filter with equal
            // coefficients.
            for (auto* engine : {&fast, &plain})
                for (auto& band : engine->bands)
                    band.glide (2.0 * fs);

            fast.processBandsOversampled (juce::dsp::AudioBlock<float> (a),
                                          GetParam().withSidechain ? &scBuffer : nullptr, 0, 2);
            referenceBands (plain, b.getWritePointer (0), channels > 1 ? b.getWritePointer (1) : nullptr,
                            length, scLeft, scRight, length / 2 - 1, 0);

            // Stops at the first difference; with state carried along, the later ones would mostly
            // be its consequences.
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                        << "variant " << variant << " step " << step << " channel " << ch << " sample " << i;

            for (size_t k = 0; k < fast.bands.size(); ++k)
            {
                ASSERT_EQ (fast.bands[k].detector.reductionDb.load(),
                           plain.bands[k].detector.reductionDb.load());
                ASSERT_EQ (fast.bands[k].detector.levelDb.load(), plain.bands[k].detector.levelDb.load());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Layouts, ZeroLatencyBandsTest,
                          testing::Values (BandSet{"Stereo", 2, false},
                                           BandSet{"StereoWithSidechain", 2, true}, BandSet{"Mono", 1, false},
                                           BandSet{"MonoWithSidechain", 1, true},
                                           // Longer than a grid cell, as a caller outside the grid may pass.
                                           BandSet{"StereoLongerThanACell", 2, true, 300},
                                           BandSet{"MonoLongerThanACell", 1, true, 300}),
                          [] (const auto& testCase) { return testCase.param.name; });
} // namespace
