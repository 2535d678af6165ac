#include "editor/frame/EditorFrameBuilder.h"

#include "editor/protocol/ProtocolValues.h"
#include "engine/AnalogPrototype.h"
#include "engine/MultirateLatency.h"
#include "processor/VeltoLmAudioProcessor.h"

#include <cmath>

namespace velto
{
namespace
{
const juce::Identifier curvesKey{"curves"};
const juce::Identifier dynamicCurvesKey{"dynamicCurves"};
const juce::Identifier rangeCurvesKey{"rangeCurves"};
const juce::Identifier dynamicReductionKey{"dynamicReduction"};
const juce::Identifier dynamicDetectorKey{"dynamicDetector"};
const juce::Identifier dynamicThresholdKey{"dynamicThreshold"};
const juce::Identifier dynamicReadyKey{"dynamicReady"};

constexpr float meterFloorDb = -100.0f;
constexpr double meterHoldMs = 100.0;
constexpr double meterFallDbPerMs = 0.04;

template <typename Function>
juce::var makeCurve (Function&& valueAt)
{
    juce::Array<juce::var> points;
    points.ensureStorageAllocated (EditorFrameBuilder::numCurvePoints);

    for (int k = 0; k < EditorFrameBuilder::numCurvePoints; ++k)
        points.add (valueAt (EditorFrameBuilder::curveFrequency (k)));

    return points;
}

FilterKind dynamicSectionKind (int type)
{
    if (type == static_cast<int> (BandType::lowShelf))
        return FilterKind::lowShelf;

    if (type == static_cast<int> (BandType::highShelf))
        return FilterKind::highShelf;

    return FilterKind::bell;
}
} // namespace

EditorFrameBuilder::EditorFrameBuilder (VeltoLmAudioProcessor& processorToRead) : processor (processorToRead)
{
    for (int n = 1; n <= numBands; ++n)
        bandKeys[static_cast<size_t> (n - 1)] = juce::Identifier (juce::String (n));
}

double EditorFrameBuilder::curveFrequency (int index) noexcept
{
    return 20.0 * std::pow (1000.0, static_cast<double> (index) / static_cast<double> (numCurvePoints - 1));
}

juce::var EditorFrameBuilder::makeFrame (bool full, const juce::var& uiConfig, double nowMs)
{
    auto& engine = processor.engine;
    const auto hostRate = processor.getSampleRate();
    const auto rate = hostRate > 0.0 ? hostRate : 48000.0;

    const auto curves = makeEmptyObject();
    const auto dynamicCurves = makeEmptyObject();
    const auto rangeCurves = makeEmptyObject();
    const auto reductions = makeEmptyObject();
    const auto detectors = makeEmptyObject();
    const auto thresholds = makeEmptyObject();
    const auto readyFlags = makeEmptyObject();

    const auto linearPhase = loadParameterValue (processor.globalParameters.eqMode, 0.0f) >= 0.5f;
    const auto legacyMask = processor.linearPhaseLegacyMask.load();
    const auto auditionActive = engine.isAuditionActive();
    const auto bypassed = engine.globalBypass.load();

    for (int n = 1; n <= numBands; ++n)
    {
        const auto i = static_cast<size_t> (n - 1);
        const auto& values = processor.bandParameters[i];

        if (!(loadParameterValue (values.present, 0.0f) >= 0.5f))
            continue;

        const auto& key = bandKeys[i];
        const auto type = static_cast<int> (loadParameterValue (values.type, 0.0f));
        const auto enabled = loadParameterValue (values.enabled, 0.0f) > 0.5f;
        const auto freq = loadParameterValue (values.freq, 0.0f);
        const auto q = loadParameterValue (values.q, 0.0f);

        if (full)
        {
            auto& band = curveBands[i];
            band.setParameters (static_cast<BandType> (type), enabled, freq,
                                loadParameterValue (values.gain, 0.0f), q,
                                loadParameterValue (values.solo, 0.0f) > 0.5f,
                                static_cast<int> (loadParameterValue (values.slope, 0.0f)),
                                static_cast<int> (loadParameterValue (values.placement, 0.0f)), true, false,
                                0.0f, -24.0f, false, false, false);
            setObjectProperty (curves, key,
                               makeCurve ([&] (double f) { return band.magnitudeAt (f, 2.0 * rate); }));
        }

        const auto legacyPaused = ((legacyMask >> i) & 1u) != 0;
        const auto active = loadParameterValue (values.dynamic, 0.0f) > 0.5f &&
                            (!linearPhase || !legacyPaused) && enabled &&
                            type < static_cast<int> (BandType::lowCut) && !auditionActive && !bypassed;

        const auto& detector = engine.bands[i].detector;
        const auto reduction = active ? engine.bandReductionDb[i].load() : 0.0f;
        setObjectProperty (reductions, key, static_cast<double> (reduction));
        setObjectProperty (detectors, key, active ? static_cast<double> (detector.levelDb.load()) : -120.0);
        setObjectProperty (thresholds, key,
                           static_cast<double> (active ? detector.thresholdDb.load()
                                                       : loadParameterValue (values.dynThreshold, 0.0f)));
        setObjectProperty (readyFlags, key, active && detector.ready.load());

        if (full && active)
        {
            const auto kind = dynamicSectionKind (type);
            const auto sectionQ = static_cast<double> (kind == FilterKind::bell ? q : q * 0.70710677f);
            const auto range = loadParameterValue (values.dynRange, 0.0f);
            const auto rangeGain = loadParameterValue (values.dynUpward, 0.0f) > 0.5f ? range : -range;

            setObjectProperty (dynamicCurves, key,
                               makeCurve (
                                   [&] (double f) {
                                       return analogMagnitudeDb (kind, freq, sectionQ,
                                                                 -static_cast<double> (reduction), f);
                                   }));
            setObjectProperty (
                rangeCurves, key,
                makeCurve ([&] (double f)
                           { return analogMagnitudeDb (kind, freq, sectionQ, rangeGain, f); }));
        }
    }

    auto frame = makeEmptyObject();
    setObjectProperty (frame, curvesKey, curves);
    setObjectProperty (frame, dynamicCurvesKey, dynamicCurves);
    setObjectProperty (frame, rangeCurvesKey, rangeCurves);
    setObjectProperty (frame, dynamicReductionKey, reductions);
    setObjectProperty (frame, dynamicDetectorKey, detectors);
    setObjectProperty (frame, dynamicThresholdKey, thresholds);
    setObjectProperty (frame, dynamicReadyKey, readyFlags);

    juce::Array<juce::var> post, pre, peak;
    const auto& analyser = engine.analyser;

    const auto showSpectrum = getProperty (uiConfig, "spectrum");
    const auto spectrumShown = showSpectrum.isBool() && static_cast<bool> (showSpectrum);

    if (!spectrumShown)
        spectrumReader.reset();
    else if (!spectrumReader.has_value())
        spectrumReader.emplace (engine.analyser);

    if (spectrumShown && analyser.analysisCount.load() != 0)
    {
        for (auto* curve : {&post, &pre, &peak})
            curve->ensureStorageAllocated (SpectrumAnalyser::numPoints);

        for (size_t k = 0; k < SpectrumAnalyser::numPoints; ++k)
        {
            post.add (static_cast<double> (analyser.outputSpectrumDb[k].load()));
            pre.add (static_cast<double> (analyser.inputSpectrumDb[k].load()));
            peak.add (static_cast<double> (analyser.peakSpectrumDb[k].load()));
        }
    }

    setObjectProperty (frame, "spectrum", post);
    setObjectProperty (frame, "inputSpectrum", pre);
    setObjectProperty (frame, "spectrumPeak", peak);

    const auto blocks = engine.processedBlocks.load();

    if (blocks != lastBlockCount)
    {
        lastBlockCount = blocks;
        lastBlockTime = nowMs;
    }

    const auto fall =
        static_cast<float> (std::max (nowMs - lastBlockTime - meterHoldMs, 0.0) * meterFallDbPerMs);
    setObjectProperty (
        frame, "meters",
        juce::Array<juce::var>{
            static_cast<double> (std::max (engine.outputPeakDb[0].load() - fall, meterFloorDb)),
            static_cast<double> (std::max (engine.outputPeakDb[1].load() - fall, meterFloorDb))});

    setObjectProperty (frame, "trackName", processor.trackName);

    juce::Array<juce::var> latencies;

    for (int quality = 0; quality < 3; ++quality)
        latencies.add (multirateLatency (rate, quality));

    setObjectProperty (frame, "linearLatencies", latencies);
    setObjectProperty (frame, "sampleRate", rate);
    setObjectProperty (frame, "latency", processor.getLatencySamples());
    return frame;
}
} // namespace velto
