#include "engine/EqualiserEngine.h"
#include "engine/SectionPipeline.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

// The bands on vector lanes against the same bands on the scalar path, under each instruction
// set Highway built and this processor runs: every target's kernel must give the scalar bits.
class SectionPipelineTest : public testing::TestWithParam<int64_t>
{
protected:
    void SetUp() override { hwy::SetSupportedTargetsForTest (GetParam()); }
    void TearDown() override { hwy::SetSupportedTargetsForTest (0); }
};

// Every type, slope, placement and dynamic setting (own and side-chain, manual and learned
// threshold, downward and upward) spread over the 24 slots; variant 1 moves every design and
// placement.
// Alone, stereo cuts of every slope (the run the kernel for low and high passes takes), or bells,
// whose detection filters are then the only pass kind.
enum class Only
{
    nothing,
    cuts,
    bells
};

void setBands (EqualiserEngine& engine, int variant, Only only)
{
    const auto cutsOnly = only == Only::cuts;

    for (int k = 0; k < velto::numBands; ++k)
    {
        auto& band = engine.bands[static_cast<size_t> (k)];
        const auto type = cutsOnly              ? static_cast<BandType> (3 + k % 2)
                          : only == Only::bells ? BandType::bell
                                                : static_cast<BandType> ((k + variant) % 5);
        const auto placement = cutsOnly ? 0 : (k + variant) % 3;
        const auto freq = 35.0f * std::pow (1.32f, static_cast<float> (k)) * (variant == 0 ? 1.0f : 0.8f);

        if (band.setParameters (type, k % 9 != 8, freq,
                                (k % 2 == 0 ? 6.0f : -9.0f) - static_cast<float> (variant),
                                0.6f + 0.3f * static_cast<float> (k % 4), false, (k + variant) % 8, placement,
                                true, k % 4 != 3, 10.0f, -36.0f + 4.0f * static_cast<float> (k % 5),
                                k % 5 == 1, k % 6 == 2, k % 7 == 3 || k % 12 == 0))
            band.updateCoefficients (2.0 * fs);
    }
}

TEST_P (SectionPipelineTest, VectorLanesGiveTheScalarBitsAtEveryBlockSize)
{
    ASSERT_TRUE (velto::SectionPipeline::isAvailable()) << "no vector kernel for this target";

    for (const auto& [length, only] : {std::pair{1, Only::nothing},
                                       {7, Only::nothing},
                                       {32, Only::nothing},
                                       {64, Only::nothing},
                                       {128, Only::nothing},
                                       {300, Only::nothing},
                                       {7, Only::cuts},
                                       {128, Only::cuts},
                                       {7, Only::bells},
                                       {128, Only::bells}})
    {
        EqualiserEngine lanes, scalar;

        for (auto* engine : {&lanes, &scalar})
            engine->prepare ({fs, 512, 2});

        lanes.useVectorBands = true;
        scalar.useVectorBands = false;
        juce::Random random (length);
        juce::AudioBuffer<float> sidechain (2, (length + 1) / 2);

        for (int step = 0; step < 2400 / length + 40; ++step)
        {
            // The second half redesigns every band: the bands glide through mixed shapes.
            const auto variant = step > (2400 / length + 40) / 2 ? 1 : 0;
            setBands (lanes, variant, only);
            setBands (scalar, variant, only);

            const auto loud = (step / 4) % 3 == 0 ? 0.9f : (step / 4) % 3 == 1 ? 0.05f : 0.0005f;
            juce::AudioBuffer<float> a (2, length);

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < length; ++i)
                    a.setSample (ch, i, loud * (random.nextFloat() - 0.5f));

                for (int i = 0; i < sidechain.getNumSamples(); ++i)
                    sidechain.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f) * (0.9f - loud));
            }

            auto b = a;

            for (auto* engine : {&lanes, &scalar})
                for (auto& band : engine->bands)
                    band.glide (2.0 * fs);

            lanes.processBandsOversampled (juce::dsp::AudioBlock<float> (a), &sidechain, 0, 2);
            scalar.processBandsOversampled (juce::dsp::AudioBlock<float> (b), &sidechain, 0, 2);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                        << "length " << length << " step " << step << " channel " << ch << " sample " << i;

            for (size_t k = 0; k < lanes.bands.size(); ++k)
            {
                const auto& x = lanes.bands[k].detector;
                const auto& y = scalar.bands[k].detector;
                ASSERT_EQ (x.reductionDb.load(), y.reductionDb.load()) << "band " << k << " step " << step;
                ASSERT_EQ (x.levelDb.load(), y.levelDb.load()) << "band " << k << " step " << step;
                ASSERT_EQ (x.thresholdDb.load(), y.thresholdDb.load()) << "band " << k << " step " << step;
                ASSERT_EQ (x.ready.load(), y.ready.load()) << "band " << k << " step " << step;
            }
        }
    }
}

// Bands that hold still (none glides; some are dynamic) go through whole grid cells in one run
// of the pipeline; after a change of design they glide cell by cell, then hold still again. Both
// give the scalar bits, at host blocks that start and end inside cells, the character stage
// included.
TEST_P (SectionPipelineTest, StillBandsRunThroughGridCellsGivingTheScalarBits)
{
    ASSERT_TRUE (velto::SectionPipeline::isAvailable()) << "no vector kernel for this target";

    for (const auto blockSize : {100, 512, 1024})
    {
        EqualiserEngine lanes, scalar;

        for (auto* engine : {&lanes, &scalar})
        {
            engine->prepare ({fs, static_cast<juce::uint32> (blockSize), 2});
            engine->characterMode = 1;
        }

        lanes.useVectorBands = true;
        scalar.useVectorBands = false;
        juce::Random random (blockSize);

        for (int block = 0; block < 120000 / blockSize; ++block)
        {
            const auto moved = block >= 30000 / blockSize;

            for (auto* engine : {&lanes, &scalar})
            {
                for (int k = 0; k < velto::numBands; ++k)
                {
                    auto& band = engine->bands[static_cast<size_t> (k)];
                    const auto freq =
                        35.0f * std::pow (1.32f, static_cast<float> (k)) * (moved ? 0.8f : 1.0f);

                    if (band.setParameters (static_cast<BandType> (k % 5), true, freq,
                                            k % 2 == 0 ? 4.0f : -7.0f,
                                            0.7f + 0.2f * static_cast<float> (k % 3), false, k % 8, k % 3,
                                            true, k % 4 == 1, 10.0f, -30.0f, k % 8 == 5, k % 12 == 9, false))
                        band.updateCoefficients (2.0 * fs);
                }
            }

            juce::AudioBuffer<float> a (2, blockSize);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    a.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));

            auto b = a;
            lanes.processZeroLatency (a, nullptr);
            scalar.processZeroLatency (b, nullptr);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                        << "block size " << blockSize << " block " << block << " channel " << ch << " sample "
                        << i;
        }
    }
}

// Dynamic bands switched off while their gain change remains: the gain decays until the
// detector idles, its stages stop (the band's own detection filters, or the side-chain's) and
// the gain stage hands its input on; the still dynamic bands keep going beside them. Switched
// on again, the detection filters go on from the state they stopped in.
TEST_P (SectionPipelineTest, DynamicBandsSwitchedOffDecayToIdleGivingTheScalarBits)
{
    ASSERT_TRUE (velto::SectionPipeline::isAvailable()) << "no vector kernel for this target";

    constexpr int length = 256;
    constexpr int blocks = 3 * 96000 / length;
    constexpr int backOn = blocks - blocks / 10;
    EqualiserEngine lanes, scalar;

    for (auto* engine : {&lanes, &scalar})
        engine->prepare ({fs, 512, 2});

    lanes.useVectorBands = true;
    scalar.useVectorBands = false;
    juce::Random random (3);
    juce::AudioBuffer<float> sidechain (2, length / 2);
    const auto switchedOff = [] (int k) { return k % 2 == 0; };

    for (int block = 0; block < blocks; ++block)
    {
        const auto loud = block < blocks / 10 || block >= backOn;

        // Every switched-off band reached idle.
        if (block == backOn)
        {
            for (int k = 0; k < velto::numBands; ++k)
                ASSERT_EQ (lanes.bands[static_cast<size_t> (k)].detector.isIdle(), switchedOff (k))
                    << "band " << k;
        }

        for (auto* engine : {&lanes, &scalar})
        {
            for (int k = 0; k < velto::numBands; ++k)
            {
                auto& band = engine->bands[static_cast<size_t> (k)];
                const auto dynamic = loud || !switchedOff (k);

                if (band.setParameters (static_cast<BandType> (k % 3 == 2 ? 1 : 0), true,
                                        40.0f * std::pow (1.3f, static_cast<float> (k)), 3.0f, 0.8f, false, 0,
                                        k % 3, true, dynamic, 10.0f, -40.0f, false, k % 5 == 4, k % 4 >= 2))
                    band.updateCoefficients (2.0 * fs);
            }
        }

        juce::AudioBuffer<float> a (2, length);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < length; ++i)
                a.setSample (ch, i, (loud ? 0.9f : 0.001f) * (random.nextFloat() - 0.5f));

            for (int i = 0; i < sidechain.getNumSamples(); ++i)
                sidechain.setSample (ch, i, (loud ? 0.9f : 0.001f) * (random.nextFloat() - 0.5f));
        }

        auto b = a;
        lanes.processBandsOversampled (juce::dsp::AudioBlock<float> (a), &sidechain, 0, 2);
        scalar.processBandsOversampled (juce::dsp::AudioBlock<float> (b), &sidechain, 0, 2);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                    << "block " << block << " channel " << ch << " sample " << i;

        for (size_t k = 0; k < lanes.bands.size(); ++k)
        {
            const auto& x = lanes.bands[k].detector;
            const auto& y = scalar.bands[k].detector;
            ASSERT_EQ (x.reductionDb.load(), y.reductionDb.load()) << "band " << k << " block " << block;
            ASSERT_EQ (x.levelDb.load(), y.levelDb.load()) << "band " << k << " block " << block;
        }
    }
}

// The kinds of band a run can hold, alone and in each mix, with and without dynamic bands: the
// kernel is picked by those kinds, and a run that takes the wrong one loses a term (a shelf's,
// a cut's or a detection filter's) that the plain path keeps.
struct KindsCase
{
    const char* name;
    bool bells, shelves, cuts;
    bool dynamicBells, dynamicShelves;
};

constexpr KindsCase kindsCases[] = {
    {"bells", true, false, false, false, false},
    {"shelves", false, true, false, false, false},
    {"cuts", false, false, true, false, false},
    {"bells and shelves", true, true, false, false, false},
    {"bells and cuts", true, false, true, false, false},
    {"shelves and cuts", false, true, true, false, false},
    {"bells, shelves and cuts", true, true, true, false, false},
    {"dynamic bells", true, false, false, true, false},
    {"dynamic shelves", false, true, false, false, true},
    {"shelves and dynamic bells", true, true, false, true, false},
    {"bells and dynamic shelves", true, true, false, false, true},
    {"dynamic bells and dynamic shelves", true, true, false, true, true},
    {"cuts and dynamic bells", true, false, true, true, false},
    {"cuts and dynamic shelves", false, true, true, false, true},
    {"shelves, cuts and dynamic bells", true, true, true, true, false},
    {"everything dynamic with cuts", true, true, true, true, true},
};

// The case's kinds in turn over every slot, on stereo, left and right placements (the ones the
// lanes take); a dynamic band now and then learns its threshold, acts upward or hears the
// side-chain. Variant 1 moves every design, so the bands glide.
void setKinds (EqualiserEngine& engine, const KindsCase& c, int variant)
{
    std::vector<BandType> kinds;

    if (c.bells)
        kinds.push_back (BandType::bell);

    if (c.shelves)
    {
        kinds.push_back (BandType::lowShelf);
        kinds.push_back (BandType::highShelf);
    }

    if (c.cuts)
    {
        kinds.push_back (BandType::lowCut);
        kinds.push_back (BandType::highCut);
    }

    for (int k = 0; k < velto::numBands; ++k)
    {
        auto& band = engine.bands[static_cast<size_t> (k)];
        const auto type = kinds[static_cast<size_t> (k) % kinds.size()];
        const auto dynamic =
            (type == BandType::bell && c.dynamicBells) ||
            ((type == BandType::lowShelf || type == BandType::highShelf) && c.dynamicShelves);
        const auto freq = 40.0f * std::pow (1.3f, static_cast<float> (k)) * (variant == 0 ? 1.0f : 0.85f);

        if (band.setParameters (type, true, freq, (k % 2 == 0 ? 6.0f : -8.0f) - static_cast<float> (variant),
                                0.7f + 0.25f * static_cast<float> (k % 3), false, (k / 2 + variant) % 4,
                                (k + variant) % 3, true, dynamic, 9.0f,
                                -34.0f + 3.0f * static_cast<float> (k % 4), dynamic && k % 7 == 5, k % 5 == 3,
                                k % 6 == 4))
            band.updateCoefficients (2.0 * fs);
    }
}

TEST_P (SectionPipelineTest, EveryMixOfBandKindsGivesThePlainPathsBits)
{
    ASSERT_TRUE (velto::SectionPipeline::isAvailable()) << "no vector kernel for this target";
    constexpr int length = 128;
    constexpr int steps = 90;

    for (const auto& c : kindsCases)
    {
        SCOPED_TRACE (c.name);
        EqualiserEngine lanes, plain;

        for (auto* engine : {&lanes, &plain})
            engine->prepare ({fs, 512, 2});

        lanes.useVectorBands = true;
        plain.useVectorBands = false;
        juce::Random random (17);
        juce::AudioBuffer<float> sidechain (2, length / 2);

        for (int step = 0; step < steps; ++step)
        {
            const auto variant = step >= steps / 2 ? 1 : 0;
            setKinds (lanes, c, variant);
            setKinds (plain, c, variant);

            // Loud, then quiet stretches: the dynamic bands act and let go.
            const auto loud = (step / 6) % 2 == 0 ? 0.8f : 0.002f;
            juce::AudioBuffer<float> a (2, length);

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < length; ++i)
                    a.setSample (ch, i, loud * (random.nextFloat() - 0.5f));

                for (int i = 0; i < sidechain.getNumSamples(); ++i)
                    sidechain.setSample (ch, i, 0.6f * (random.nextFloat() - 0.5f));
            }

            auto b = a;

            for (auto* engine : {&lanes, &plain})
                for (auto& band : engine->bands)
                    band.glide (2.0 * fs);

            lanes.processBandsOversampled (juce::dsp::AudioBlock<float> (a), &sidechain, 0, 2);
            plain.processBandsOversampled (juce::dsp::AudioBlock<float> (b), &sidechain, 0, 2);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i))
                        << "step " << step << " channel " << ch << " sample " << i;

            for (size_t k = 0; k < lanes.bands.size(); ++k)
                ASSERT_EQ (lanes.bands[k].detector.reductionDb.load(),
                           plain.bands[k].detector.reductionDb.load())
                    << "band " << k << " step " << step;
        }
    }
}

// Every instruction set this processor runs and the build holds, but the scalar and emulated
// ones, which have no vector kernel (the bands take the plain path there).
std::vector<int64_t> targets()
{
    auto all = hwy::SupportedAndGeneratedTargets();
    all.erase (std::remove_if (all.begin(), all.end(),
                               [] (int64_t target) { return target == HWY_SCALAR || target == HWY_EMU128; }),
               all.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P (Targets, SectionPipelineTest, testing::ValuesIn (targets()),
                          [] (const testing::TestParamInfo<int64_t>& target)
                          { return std::string (hwy::TargetName (target.param)); });
} // namespace
