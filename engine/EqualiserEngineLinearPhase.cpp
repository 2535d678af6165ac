#include "engine/EqualiserEngine.h"
#include "engine/MultirateLatency.h"

#include <algorithm>

// Stand-in for the linear-phase path until its FIR engines exist: the block leaves delayed
// by the latency the engine reports, so mode switches, bypass and the host's delay
// compensation already behave as they will.

void EqualiserEngine::LinearPhaseEngineDeleter::operator() (SingleRateLinearPhaseEngine*) const noexcept {}

void EqualiserEngine::LinearPhaseEngineDeleter::operator() (MultirateLinearPhaseEngine*) const noexcept {}

EqualiserEngine::~EqualiserEngine() = default;

void EqualiserEngine::prepareLinearPhase (const juce::dsp::ProcessSpec& spec)
{
    const auto longest = velto::multirateLatency (spec.sampleRate, 2);
    auto length = 1;

    while (length <= longest + static_cast<int> (spec.maximumBlockSize))
        length <<= 1;

    linearPhaseStandInDelay.setSize (static_cast<int> (spec.numChannels), length);
    linearPhaseStandInDelay.clear();
    linearPhaseStandInPos = 0;
}

void EqualiserEngine::resetSingleRateEngine() noexcept
{
    linearPhaseStandInDelay.clear();
    linearPhaseStandInPos = 0;
}

void EqualiserEngine::resetMultirateEngine (int32_t) noexcept
{
    linearPhaseStandInDelay.clear();
    linearPhaseStandInPos = 0;
}

int32_t EqualiserEngine::getLinearPhaseLatency() const noexcept
{
    const auto quality = linearPhaseQuality.load (std::memory_order_relaxed);

    if (quality == 0)
        return 5120;

    return velto::multirateLatency (sampleRate, quality);
}

float EqualiserEngine::getLinearPhaseBandReduction (int32_t) const noexcept
{
    return 0.0f;
}

void EqualiserEngine::processLinearPhase (juce::AudioBuffer<float>& buffer,
                                          const juce::AudioBuffer<float>* sidechain) noexcept
{
    processSingleRateLinearPhase (buffer, sidechain);
}

void EqualiserEngine::processSingleRateLinearPhase (juce::AudioBuffer<float>& buffer,
                                                    const juce::AudioBuffer<float>*) noexcept
{
    const auto length = linearPhaseStandInDelay.getNumSamples();
    const auto channels = std::min (buffer.getNumChannels(), linearPhaseStandInDelay.getNumChannels());

    if (length <= 0 || channels <= 0)
        return;

    const auto mask = length - 1;
    const auto delay = std::clamp (getLinearPhaseLatency(), 0, mask);
    const auto n = buffer.getNumSamples();

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* ring = linearPhaseStandInDelay.getWritePointer (ch);
        auto* x = buffer.getWritePointer (ch);
        auto p = linearPhaseStandInPos;

        for (int j = 0; j < n; ++j)
        {
            ring[p] = x[j];
            x[j] = ring[(p - delay + length) & mask];
            p = (p + 1) & mask;
        }
    }

    linearPhaseStandInPos = (linearPhaseStandInPos + n) & mask;
}

bool EqualiserEngine::runLinearPhaseDetectors (juce::AudioBuffer<float>&, const juce::AudioBuffer<float>*,
                                               int32_t) noexcept
{
    return false;
}
