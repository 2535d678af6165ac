#include "engine/AnalogPrototype.h"
#include "engine/EqBand.h"
#include "tests/engine/BandSettings.h"
#include "tests/engine/BellResponse.h"
#include "tests/engine/SteadyStateGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>

// A bell's gain at its centre does not depend on its width at all: only points off the centre
// show whether Q and gain set the bandwidth they should.
namespace
{
using velto::test::analogBell;
using velto::test::digitalBell;
using velto::test::toDb;

struct BellCase
{
    float freq;
    float gainDb;
    float q;
    std::initializer_list<double> offCentre; // multiples of 4 Hz: whole periods at 96 kHz
};

const BellCase bells[] = {
    {1200.0f, 12.0f, 1.0f, {300.0, 600.0, 800.0, 1000.0, 1500.0, 1800.0, 2400.0, 4800.0}},
    {2000.0f, -9.0f, 4.0f, {1600.0, 1800.0, 1900.0, 2100.0, 2200.0, 2500.0}},
    {300.0f, 6.0f, 0.4f, {40.0, 100.0, 200.0, 600.0, 1200.0, 3000.0}},
    // Near the top the prewarp matters: the digital skirt is not the analog one.
    {9000.0f, 18.0f, 0.7f, {2000.0, 4500.0, 7000.0, 12000.0, 16000.0, 20000.0}},
};

TEST (BellBandwidth, AnalogModelsMatchThePeakingSectionOffCentre)
{
    for (const auto& c : bells)
    {
        AnalogPrototype prototype;
        prototype.set (FilterKind::bell, c.freq, c.q, c.gainDb);

        for (const auto at : c.offCentre)
        {
            const auto expected = toDb (analogBell (c.freq, c.gainDb, c.q, at));
            EXPECT_NEAR (analogMagnitudeDb (FilterKind::bell, c.freq, c.q, c.gainDb, at), expected, 1.0e-4)
                << c.freq << " Hz, " << c.gainDb << " dB, Q " << c.q << " at " << at << " Hz";
            EXPECT_NEAR (10.0 * std::log10 (prototype.magnitudeSquared (at * at)), expected, 1.0e-4)
                << c.freq << " Hz, " << c.gainDb << " dB, Q " << c.q << " at " << at << " Hz";
        }
    }
}

TEST (BellBandwidth, BandFiltersMatchThePeakingSectionOffCentre)
{
    constexpr double baseRate = 48000.0;
    constexpr double rate = 2.0 * baseRate;

    for (const auto& c : bells)
    {
        // Prepared as the engine prepares it: running at twice the base rate.
        auto band = std::make_unique<EqBand>();
        velto::test::apply (*band, {.type = BandType::bell, .freq = c.freq, .gainDb = c.gainDb, .q = c.q});
        band->prepare (baseRate);
        band->updateCoefficients (rate);
        band->glide (rate);

        for (const auto at : c.offCentre)
        {
            for (int channel = 0; channel < 2; ++channel)
            {
                band->reset();
                const auto measured = velto::test::steadyStateGainDb (
                    [&] (float x) { return band->processCascade (channel, x); }, at, rate);
                EXPECT_NEAR (measured, toDb (digitalBell (c.freq, c.gainDb, c.q, at, rate)), 0.01)
                    << c.freq << " Hz, " << c.gainDb << " dB, Q " << c.q << " at " << at << " Hz, channel "
                    << channel;
            }
        }
    }
}
} // namespace
