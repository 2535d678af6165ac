#include "engine/AuditionFilter.h"
#include "engine/DynamicDetector.h"
#include "engine/EqBand.h"
#include "engine/EqualiserEngine.h"
#include "tests/engine/BandSettings.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using velto::test::BandSettings;

// Every rate a host may run at, from the lowest to the highest; the band sections and the
// dynamic gain filters run at twice it.
constexpr double rates[] = {8000.0,  11025.0,  22050.0,  44100.0,  48000.0, 88200.0,
                            96000.0, 176400.0, 192000.0, 352800.0, 384000.0};
// The ends of the frequency range; the top is held below half the rate where the rate is low.
constexpr float frequencies[] = {20.0f, 20000.0f};
constexpr float qs[] = {0.1f, 40.0f};

// The longest ring of the table (a +24 dB bell of Q 40 at 20 Hz) falls by half in about
// two seconds: three seconds show a decay, and an unstable pole has grown by orders of
// magnitude in far less.
constexpr double seconds = 3.0;

struct Verdict
{
    int nonFinite = 0;
    double firstThird = 0.0;
    double lastThird = 0.0;
};

Verdict impulseResponse (const std::function<float (float)>& filter, double rate)
{
    const auto length = static_cast<int> (seconds * rate);
    Verdict verdict;

    for (int i = 0; i < length; ++i)
    {
        const auto y = static_cast<double> (filter (i == 0 ? 1.0f : 0.0f));

        if (!std::isfinite (y))
        {
            ++verdict.nonFinite;
            continue;
        }

        if (i < length / 3)
            verdict.firstThird += y * y;
        else if (i >= length - length / 3)
            verdict.lastThird += y * y;
    }

    return verdict;
}

void expectStableAndDecaying (const Verdict& verdict)
{
    EXPECT_EQ (verdict.nonFinite, 0);
    EXPECT_GT (verdict.firstThird, 0.0);
    EXPECT_LT (verdict.lastThird, verdict.firstThird);
}

struct Design
{
    double rate;
    float freq;
    float q;
};

std::string describe (const Design& d)
{
    return std::to_string (d.freq) + " Hz, Q " + std::to_string (d.q);
}

std::vector<Design> designsAt (double rate)
{
    std::vector<Design> designs;

    for (const auto freq : frequencies)
        for (const auto q : qs)
            designs.push_back ({rate, freq, q});

    return designs;
}

// One rate per test, so that the rates run side by side.
class FilterStability : public testing::TestWithParam<double>
{
};

struct BandShape
{
    const char* name;
    BandType type;
    float gainDb;
    int slope;
};

const BandShape bandShapes[] = {
    {"bell +24 dB", BandType::bell, 24.0f, 0},
    {"bell -24 dB", BandType::bell, -24.0f, 0},
    {"low shelf +24 dB", BandType::lowShelf, 24.0f, 0},
    {"low shelf -24 dB", BandType::lowShelf, -24.0f, 0},
    {"high shelf +24 dB", BandType::highShelf, 24.0f, 0},
    {"high shelf -24 dB", BandType::highShelf, -24.0f, 0},
    {"low cut 12 dB/oct", BandType::lowCut, 0.0f, 0},
    {"low cut 48 dB/oct", BandType::lowCut, 0.0f, 3},
    {"high cut 12 dB/oct", BandType::highCut, 0.0f, 0},
    {"high cut 48 dB/oct", BandType::highCut, 0.0f, 3},
};
} // namespace

// The main and extra sections of a band, as the engine designs and runs them.
TEST_P (FilterStability, BandSections)
{
    for (const auto& d : designsAt (GetParam()))
    {
        for (const auto& shape : bandShapes)
        {
            SCOPED_TRACE (describe (d) + ", " + shape.name);
            auto band = std::make_unique<EqBand>();
            velto::test::apply (
                *band,
                {.type = shape.type, .freq = d.freq, .gainDb = shape.gainDb, .q = d.q, .slope = shape.slope});
            const auto rate = 2.0 * d.rate;
            band->prepare (d.rate);
            band->updateCoefficients (rate);

            for (int step = 0; step < 100000 && band->gliding; ++step)
                band->glide (rate);

            band->reset();
            expectStableAndDecaying (
                impulseResponse ([&] (float x) { return band->processCascade (0, x); }, rate));
        }
    }
}

// The filter a dynamic bell or shelf detects its level through, and the filters through which
// it applies its gain change, at the deepest cut and the highest upward boost.
TEST_P (FilterStability, DynamicFilters)
{
    for (const auto& d : designsAt (GetParam()))
    {
        for (const auto type : {BandType::bell, BandType::lowShelf, BandType::highShelf})
        {
            const auto rate = 2.0 * d.rate;
            auto detector = std::make_unique<DynamicDetector>();
            detector->prepare (rate);
            const auto trace = describe (d) + ", type " + std::to_string (static_cast<int> (type));

            for (const auto changeDb : {24.0, -24.0})
            {
                SCOPED_TRACE (trace + ", change " + std::to_string (changeDb) + " dB");
                detector->setParameters (type, d.freq, d.q, true, 24.0f, -60.0f, false, changeDb < 0.0);
                auto& section = detector->gainFilterL;
                section.gain = std::pow (10.0, -0.05 * changeDb);
                section.updateCoefficients();
                section.clearState();
                expectStableAndDecaying (
                    impulseResponse ([&] (float x) { return section.process (x); }, rate));
            }

            SCOPED_TRACE (trace + ", detection");
            auto& detection = detector->detectFilterL;
            detection.clearState();
            expectStableAndDecaying (impulseResponse ([&] (float x) { return detection.process (x); }, rate));
        }
    }
}

// The band-pass a soloed band is heard through, whatever its type, at the base rate.
TEST_P (FilterStability, AuditionFilter)
{
    for (const auto& d : designsAt (GetParam()))
    {
        for (const auto q : {d.q, 30.0f})
        {
            SCOPED_TRACE (describe (d) + ", audition Q " + std::to_string (q));
            AuditionFilter filter;
            filter.setDesign (d.rate, d.freq, q);
            expectStableAndDecaying (impulseResponse ([&] (float x) { return filter.process (x); }, d.rate));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, FilterStability, testing::ValuesIn (rates),
                          [] (const testing::TestParamInfo<double>& rate)
                          { return std::to_string (static_cast<int> (rate.param)) + "Hz"; });

// The narrow band-pass gives the same response as the bilinear band-pass it replaced, at a
// rate where both are stable.
TEST (AuditionFilterResponse, MatchesTheBilinearBandPass)
{
    constexpr double rate = 48000.0;
    const auto reference = juce::dsp::IIR::Coefficients<double>::makeBandPass (rate, 1000.0, 4.0);
    AuditionFilter filter;
    filter.setDesign (rate, 1000.0, 4.0);
    juce::dsp::IIR::Filter<double> biquad (reference);

    for (int i = 0; i < 4800; ++i)
    {
        const auto x = i == 0 ? 1.0f : 0.0f;
        EXPECT_NEAR (filter.process (x), biquad.processSample (x), 1.0e-6) << "sample " << i;
    }
}

// Through the whole engine: a band soloed at 20 Hz with Q 30 at 384 kHz once grew to 1e37
// within two seconds of noise and then gave NaN.
TEST (SoloedBandStability, StaysFiniteAt384kHz)
{
    constexpr double rate = 384000.0;
    constexpr int blockSize = 1024;
    auto engine = std::make_unique<EqualiserEngine>();

    for (int k = 0; k < velto::numBands; ++k)
        velto::test::apply (engine->bands[static_cast<size_t> (k)],
                            k == 0 ? BandSettings{.freq = 20.0f, .q = 30.0f, .solo = true}
                                   : BandSettings{.present = false});

    engine->prepare ({rate, blockSize, 2});
    ASSERT_TRUE (engine->isAuditionActive());
    juce::Random random (3);
    juce::AudioBuffer<float> block (2, blockSize);
    auto nonFinite = 0;
    auto peak = 0.0f;

    for (int start = 0; start < static_cast<int> (2.0 * rate); start += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, random.nextFloat() - 0.5f);

        engine->process (block, nullptr);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto y = block.getSample (ch, i);
                nonFinite += std::isfinite (y) ? 0 : 1;
                peak = std::isfinite (y) ? std::max (peak, std::abs (y)) : peak;
            }
        }
    }

    EXPECT_EQ (nonFinite, 0);
    // A unit-gain band-pass of noise within ±0.5 stays near its input's level.
    EXPECT_LT (peak, 1.0f);
}
