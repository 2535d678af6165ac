#include "engine/EqualiserEngine.h"
#include "engine/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace
{
// The rest level comes from the same tanh as the block's harmonics, so the tube harmonic
// cancels to exactly 0 at silence. Set when the library loads, so the audio thread never
// meets a first-use guard.
const float tubeRestLevel = velto::fastTanh (0.16f);

// The harmonics of this many samples are shaped together, on the stack.
constexpr size_t chunkLength = 128;
} // namespace

void EqualiserEngine::processCharacter (juce::dsp::AudioBlock<float> block) noexcept
{
    const auto mode = static_cast<CharacterMode> (characterMode);
    tubeMix.setTargetValue (mode == CharacterMode::tube ? 1.0f : 0.0f);
    discreteMix.setTargetValue (mode == CharacterMode::discrete ? 1.0f : 0.0f);

    // Clean at rest is bit-exact and costs nothing.
    if (mode != CharacterMode::tube && mode != CharacterMode::discrete && !tubeMix.isSmoothing() &&
        !discreteMix.isSmoothing())
        return;

    const auto channels = std::min (static_cast<int> (block.getNumChannels()), 2);
    const auto n = block.getNumSamples();

    // Always against twice the host rate: a 5 Hz corner on the oversampled path.
    const auto blocker = std::exp (-31.415928f / static_cast<float> (2.0 * sampleRate));
    const auto h0 = tubeRestLevel;
    const auto tubeNormaliser = (1.0f - h0 * h0) * 0.65f;

    float tube[2][chunkLength];
    float discrete[2][chunkLength];

    for (size_t start = 0; start < n; start += chunkLength)
    {
        const auto length = std::min (chunkLength, n - start);

        // The harmonics depend on the input alone, so they are shaped on vector lanes ahead of
        // the blockers' recursion.
        for (int j = 0; j < channels; ++j)
        {
            const auto* x = block.getChannelPointer (static_cast<size_t> (j)) + start;
            auto* t = tube[j];
            auto* d = discrete[j];

            for (size_t i = 0; i < length; ++i)
            {
                t[i] = 0.65f * x[i] + 0.16f;
                d[i] = 0.22f * x[i];
            }

            velto::fastTanh (t, t, length);
            velto::fastTanh (d, d, length);

            for (size_t i = 0; i < length; ++i)
            {
                t[i] = (t[i] - h0) / tubeNormaliser - x[i];
                d[i] = d[i] / 0.22f - x[i];
            }
        }

        for (size_t i = 0; i < length; ++i)
        {
            const auto e = tubeMix.getNextValue();
            const auto g = discreteMix.getNextValue();

            for (int j = 0; j < channels; ++j)
            {
                auto* samples = block.getChannelPointer (static_cast<size_t> (j)) + start;
                const auto x = samples[i];
                const auto t = tube[j][i];
                const auto d = discrete[j][i];

                tubeBlocked[j] = blocker * tubeBlocked[j] + (t - tubeHarmonicPrev[j]);
                tubeHarmonicPrev[j] = t;

                discreteBlocked[j] = blocker * discreteBlocked[j] + (d - discreteHarmonicPrev[j]);
                discreteHarmonicPrev[j] = d;

                samples[i] = tubeBlocked[j] * e + x + discreteBlocked[j] * g;
            }
        }
    }
}
