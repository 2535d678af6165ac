#pragma once

#include "engine/EqBand.h"
#include "engine/SpectrumAnalyser.h"
#include "processor/ParameterIds.h"

#include <juce_core/juce_core.h>

#include <array>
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
    VeltoLmAudioProcessor& processor;
    std::array<juce::Identifier, numBands> bandKeys;
    std::array<EqBand, numBands> curveBands;
    uint64_t lastBlockCount = 0;
    double lastBlockTime = 0.0;
    std::optional<SpectrumAnalyser::ScopedReader> spectrumReader;

    JUCE_DECLARE_NON_COPYABLE (EditorFrameBuilder)
};
} // namespace velto
