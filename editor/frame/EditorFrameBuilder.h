#pragma once

#include "engine/EqBand.h"
#include "engine/SpectrumAnalyser.h"
#include "processor/ParameterIds.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

class VeltoLmAudioProcessor;

namespace velto
{
/** Builds the live frame the pages draw: spectra, meters, dynamic readouts, latencies and,
    in full frames, the response curve of every band in use.

    Keeps its own 24 bands to evaluate curves, so the engine's are never touched, and the
    last processed-block count, from which the meters' fall after the audio stops is timed.
    While the frames show the spectra it is the analyser's reader: the analyser works only
    then. */
class EditorFrameBuilder
{
public:
    explicit EditorFrameBuilder (VeltoLmAudioProcessor& processorToRead);

    /** The frame; full frames carry the curves. nowMs is the high-resolution counter. */
    juce::var makeFrame (bool full, const juce::var& uiConfig, double nowMs);

    /** The curve grid: 320 points from 20 Hz to 20 kHz, evenly spaced in log frequency. */
    static constexpr int numCurvePoints = 320;
    static double curveFrequency (int index) noexcept;

private:
    using Value = const std::atomic<float>*;

    // Where each parameter the frames read keeps its value, found once: the tree's parameters
    // live as long as the processor, and a lookup by name on every frame would cost a search
    // and a string for each value.
    struct BandValues
    {
        Value present, type, enabled, freq, gain, q, solo, slope, placement, dynamic, dynRange, dynThreshold,
            dynUpward;
    };

    Value find (const juce::String& id) const;
    static float raw (Value value) noexcept { return value != nullptr ? value->load() : 0.0f; }

    VeltoLmAudioProcessor& processor;
    const Value eqMode;
    std::array<BandValues, numBands> bandValues{};
    std::array<juce::Identifier, numBands> bandKeys;
    std::array<EqBand, numBands> curveBands;
    uint64_t lastBlockCount = 0;
    double lastBlockTime = 0.0;
    std::optional<SpectrumAnalyser::ScopedReader> spectrumReader;

    JUCE_DECLARE_NON_COPYABLE (EditorFrameBuilder)
};
} // namespace velto
