#pragma once

#include "engine/ZeroedArray.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace velto
{
/** Delays the signals the dynamic detectors of the multirate linear-phase path listen to
    (the main pair and the side-chain pair) so that a design triggered by a sound, baked
    in one design job later, acts on that sound rather than on audio one latency earlier.

    Chunks of at most maxChunk samples; audio thread only after prepare().
*/
class DetectorInputDelay
{
public:
    static constexpr int32_t maxChunk = 64;

    DetectorInputDelay() = default;
    // The views point into the object itself.
    DetectorInputDelay (const DetectorInputDelay&) = delete;
    DetectorInputDelay& operator= (const DetectorInputDelay&) = delete;

    /** Sizes the four lines for the delay; allocates, but writes none of them: they become
        resident as the audio fills them. */
    void prepare (int32_t delaySamples);

    /** Silences the lines in constant time. */
    void clear() noexcept;

    /** Takes one chunk of the main signal and the side-chain samples from startSample (clamped
        to the side-chain, or silence when it has no channels or samples) and leaves the same
        number of delayed samples in getMain() and getSidechain(). A mono main signal is
        delayed on the left only. */
    void process (const juce::AudioBuffer<float>& chunk, const juce::AudioBuffer<float>* sidechain,
                  int32_t startSample) noexcept;

    /** The delayed main signal, with the chunk's channels (at most two), as a buffer view. */
    juce::AudioBuffer<float> getMain() noexcept;

    /** The delayed side-chain, always two channels, as a buffer view. */
    juce::AudioBuffer<float> getSidechain() noexcept;

    int32_t getDelay() const noexcept { return delay; }

    /** Makes share from..to of total of each line resident without changing it, for a thread
        other than the audio thread, ahead of it (see ZeroedArray::populateShare). */
    void populateShare (size_t from, size_t to, size_t total) const noexcept;

private:
    float pushLine (size_t line, float x) noexcept;

    std::array<ZeroedArray<float>, 4> lines;
    int32_t delay = 0;
    int32_t position = 0;
    // Samples still to come out whose slot holds audio from before the last clear().
    int32_t stale = 0;
    int32_t mainChannels = 0;
    int32_t chunkLength = 0;
    float output[4][maxChunk]{};
    float* mainPointers[2]{};
    float* sidePointers[2]{};
};
} // namespace velto
