#include "engine/EqualiserEngine.h"

#include <cmath>

namespace
{
float peakDb (float peak) { return peak > 0.0f ? std::max (20.0f * std::log10 (peak), -100.0f) : -100.0f; }
} // namespace

EqualiserEngine::EqualiserEngine()
{
    for (size_t k = 0; k < bands.size(); ++k)
    {
        bands[k].type = static_cast<BandType> (velto::defaultBandTypes[k]);
        bands[k].freq = velto::defaultBandFrequencies[k];
    }
}

EqualiserEngine::~EqualiserEngine() = default;

void EqualiserEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    autoGainDirty = true;

    for (auto& band : bands)
    {
        band.prepare (sampleRate);
        band.updateCoefficients (2.0 * sampleRate);
    }

    prepared = true;
    firRebuildPending = true;

    for (auto& reduction : bandReductionDb)
        reduction.store (0.0f);
}

void EqualiserEngine::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>*)
{
    const auto n = buffer.getNumSamples();
    const auto channels = buffer.getNumChannels();

    if (n <= 0 || channels <= 0 || ! prepared)
        return;

    for (int ch = 0; ch < std::min (channels, 2); ++ch)
        buffer.applyGain (ch, 0, n, inputGain[ch] * outputGain[ch]);

    const auto left = peakDb (buffer.getMagnitude (0, 0, n));
    outputPeakDb[0].store (left);
    outputPeakDb[1].store (channels > 1 ? peakDb (buffer.getMagnitude (1, 0, n)) : left);

    for (auto& reduction : bandReductionDb)
        reduction.store (0.0f);

    processedBlocks.fetch_add (1);
}

void EqualiserEngine::reset()
{
    for (auto& band : bands)
        band.reset();

    firRebuildPending = true;
}

void EqualiserEngine::setEqMode (int32_t mode)
{
    const auto linear = mode == 1 ? 1 : 0;

    if (linear == eqMode)
        return;

    eqMode = linear;
    latencySamples = linear == 1 ? getLinearPhaseLatency() : 0;
}

void EqualiserEngine::setLinearPhaseQuality (int32_t quality)
{
    const auto q = juce::jlimit (0, 2, quality);

    if (q == linearPhaseQuality.load (std::memory_order_relaxed))
        return;

    linearPhaseQuality.store (q, std::memory_order_relaxed);
    firRebuildPending = true;

    if (eqMode == 1)
        latencySamples = getLinearPhaseLatency();
}

int32_t EqualiserEngine::getLinearPhaseLatency() const
{
    return linearPhaseQuality.load (std::memory_order_relaxed) == 0 ? 5120 : 0;
}

bool EqualiserEngine::isAuditionActive() const { return false; }
