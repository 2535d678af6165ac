#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>

namespace velto
{
/** The side-chain pair the dynamic detectors hear: its first two channels, a mono side-chain
    on both. A missing side-chain, or one without channels or samples, is heard as silence.
    Points into the buffer, which must outlive it.
*/
struct SidechainChannels
{
    SidechainChannels() = default;

    explicit SidechainChannels (const juce::AudioBuffer<float>* sidechain) noexcept
    {
        if (sidechain == nullptr || sidechain->getNumChannels() <= 0 || sidechain->getNumSamples() <= 0)
            return;

        left = sidechain->getReadPointer (0);
        right = sidechain->getReadPointer (sidechain->getNumChannels() > 1 ? 1 : 0);
        last = sidechain->getNumSamples() - 1;
    }

    /** Sample i; past either end the nearest sample repeats. */
    float leftAt (int32_t i) const noexcept { return left != nullptr ? left[std::clamp (i, 0, last)] : 0.0f; }
    float rightAt (int32_t i) const noexcept
    {
        return right != nullptr ? right[std::clamp (i, 0, last)] : 0.0f;
    }

    const float* left = nullptr;
    const float* right = nullptr;
    int32_t last = -1;
};
} // namespace velto
