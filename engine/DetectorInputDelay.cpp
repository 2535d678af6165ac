#include "engine/DetectorInputDelay.h"

#include "engine/SidechainChannels.h"

#include <algorithm>

namespace velto
{
void DetectorInputDelay::prepare (int32_t delaySamples)
{
    delay = std::max (0, delaySamples);

    for (auto& line : lines)
    {
        line.resize (static_cast<size_t> (delay));
        // Written from the first sample after every clear: resident now, not on the audio thread.
        line.touch (0, 1);
    }

    mainPointers[0] = output[0];
    mainPointers[1] = output[1];
    sidePointers[0] = output[2];
    sidePointers[1] = output[3];
    clear();
}

void DetectorInputDelay::populateShare (size_t from, size_t to, size_t total) const noexcept
{
    for (const auto& line : lines)
        line.populateShare (from, to, total);
}

void DetectorInputDelay::clear() noexcept
{
    // Constant time (the lines hold seconds of audio and are cleared on the audio thread):
    // the samples stay, and the next delay samples out are zeros instead.
    position = 0;
    stale = delay;
    chunkLength = 0;
}

float DetectorInputDelay::pushLine (size_t line, float x) noexcept
{
    if (delay == 0)
        return x;

    // A slot not written since the last clear is not read: its page may never have been
    // touched, and reading it before writing it would fault it in twice.
    auto& samples = lines[line];
    const auto y = stale > 0 ? 0.0f : samples[static_cast<size_t> (position)];
    samples[static_cast<size_t> (position)] = x;
    return y;
}

void DetectorInputDelay::process (const juce::AudioBuffer<float>& chunk,
                                  const juce::AudioBuffer<float>* sidechain, int32_t startSample) noexcept
{
    chunkLength = std::min (chunk.getNumSamples(), maxChunk);
    mainChannels = std::min (chunk.getNumChannels(), 2);

    if (chunkLength <= 0 || mainChannels <= 0)
    {
        chunkLength = 0;
        return;
    }

    const auto* left = chunk.getReadPointer (0);
    const auto* right = mainChannels > 1 ? chunk.getReadPointer (1) : nullptr;

    const SidechainChannels side (sidechain);

    for (int32_t j = 0; j < chunkLength; ++j)
    {
        const float in[4]{left[j], right != nullptr ? right[j] : 0.0f, side.leftAt (startSample + j),
                          side.rightAt (startSample + j)};

        for (size_t line = 0; line < 4; ++line)
            output[line][j] = pushLine (line, in[line]);

        if (stale > 0)
            --stale;

        if (delay > 0 && ++position == delay)
            position = 0;
    }
}

juce::AudioBuffer<float> DetectorInputDelay::getMain() noexcept
{
    return {mainPointers, std::max (mainChannels, 1), chunkLength};
}

juce::AudioBuffer<float> DetectorInputDelay::getSidechain() noexcept
{
    return {sidePointers, 2, chunkLength};
}
} // namespace velto
