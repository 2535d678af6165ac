#include "engine/EqualiserEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
// The library's tanh can differ by an ulp from the value the compiler folds for a constant;
// taking the rest level from the library too keeps the tube harmonic exactly 0 at silence.
// Set when the library loads, so the audio thread never meets a first-use guard.
const float tubeRestLevel = []
{
    volatile float offset = 0.16f;
    return std::tanh (offset);
}();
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

    for (size_t i = 0; i < n; ++i)
    {
        const auto e = tubeMix.getNextValue();
        const auto g = discreteMix.getNextValue();

        for (int j = 0; j < channels; ++j)
        {
            auto* samples = block.getChannelPointer (static_cast<size_t> (j));
            const auto x = samples[i];

            const auto t = (std::tanh (0.65f * x + 0.16f) - h0) / tubeNormaliser - x;
            tubeBlocked[j] = blocker * tubeBlocked[j] + (t - tubeHarmonicPrev[j]);
            tubeHarmonicPrev[j] = t;

            const auto d = std::tanh (0.22f * x) / 0.22f - x;
            discreteBlocked[j] = blocker * discreteBlocked[j] + (d - discreteHarmonicPrev[j]);
            discreteHarmonicPrev[j] = d;

            samples[i] = tubeBlocked[j] * e + x + discreteBlocked[j] * g;
        }
    }
}
