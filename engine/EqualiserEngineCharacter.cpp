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

// The stage's working arrays for this many samples live on the stack.
constexpr size_t chunkLength = 128;

// The DC blockers: each array holds a harmonic's steps (t[n] - t[n-1]) and receives its
// blocked values. Only this recursion is serial; running the chains side by side in registers
// overlaps their latencies.
template <size_t chains>
void runBlockers (float* const (&steps)[chains], float* const (&blocked)[chains], float coefficient,
                  size_t length) noexcept
{
    float y[chains];

    for (size_t c = 0; c < chains; ++c)
        y[c] = *blocked[c];

    for (size_t i = 0; i < length; ++i)
        for (size_t c = 0; c < chains; ++c)
        {
            y[c] = coefficient * y[c] + steps[c][i];
            steps[c][i] = y[c];
        }

    for (size_t c = 0; c < chains; ++c)
        *blocked[c] = y[c];
}

// One step of the ramp per sample position; a settled mix needs no step at all.
void fillGains (juce::SmoothedValue<float>& mix, float* gains, size_t length) noexcept
{
    if (!mix.isSmoothing())
    {
        std::fill (gains, gains + length, mix.getTargetValue());
        return;
    }

    for (size_t i = 0; i < length; ++i)
        gains[i] = mix.getNextValue();
}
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

    float shaped[2][2][chunkLength];
    float steps[2][2][chunkLength];
    float tubeGain[chunkLength];
    float discreteGain[chunkLength];

    for (size_t start = 0; start < n; start += chunkLength)
    {
        const auto length = std::min (chunkLength, n - start);

        // The harmonics depend on the input alone, so every step up to the blockers' recursion
        // runs over the whole chunk on vector lanes.
        for (int j = 0; j < channels; ++j)
        {
            const auto* x = block.getChannelPointer (static_cast<size_t> (j)) + start;
            auto* t = shaped[j][0];
            auto* d = shaped[j][1];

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

            auto* tubeSteps = steps[j][0];
            auto* discreteSteps = steps[j][1];
            tubeSteps[0] = t[0] - tubeHarmonicPrev[j];
            discreteSteps[0] = d[0] - discreteHarmonicPrev[j];

            for (size_t i = 1; i < length; ++i)
            {
                tubeSteps[i] = t[i] - t[i - 1];
                discreteSteps[i] = d[i] - d[i - 1];
            }

            tubeHarmonicPrev[j] = t[length - 1];
            discreteHarmonicPrev[j] = d[length - 1];
        }

        fillGains (tubeMix, tubeGain, length);
        fillGains (discreteMix, discreteGain, length);

        if (channels == 2)
            runBlockers<4> ({steps[0][0], steps[0][1], steps[1][0], steps[1][1]},
                            {&tubeBlocked[0], &discreteBlocked[0], &tubeBlocked[1], &discreteBlocked[1]},
                            blocker, length);
        else if (channels == 1)
            runBlockers<2> ({steps[0][0], steps[0][1]}, {&tubeBlocked[0], &discreteBlocked[0]}, blocker,
                            length);

        for (int j = 0; j < channels; ++j)
        {
            auto* x = block.getChannelPointer (static_cast<size_t> (j)) + start;
            const auto* tubeBlockedValues = steps[j][0];
            const auto* discreteBlockedValues = steps[j][1];

            for (size_t i = 0; i < length; ++i)
                x[i] = tubeBlockedValues[i] * tubeGain[i] + x[i] + discreteBlockedValues[i] * discreteGain[i];
        }
    }
}
