/*
 * Checks the frames that EditorFrameBuilder makes for the page: tests write parameters and engine
 * values straight into a processor, call makeFrame and read the returned object. No test processes
 * audio, so an engine readout has a planted value or its initial one. The builder keeps state
 * between calls, such as the meter hold and its hold on the analyser, so the order of frame()
 * calls within a test matters. Frames key bands from 1, while the engine's arrays count from 0.
 */
#include "editor/frame/EditorFrameBuilder.h"
#include "editor/protocol/ProtocolValues.h"
#include "processor/ParameterIds.h"
#include "processor/VeltoLmAudioProcessor.h"
#include "tests/support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

namespace velto::test
{
namespace
{
// Each test starts with band 3 as an active dynamic bell and with the spectrum switched on.
class Frames : public ::testing::Test
{
protected:
    Frames()
    {
        uiConfig = juce::JSON::parse (R"({"spectrum":true})");
        addDynamicBand (3);
    }

    // Sets band n up through its parameters, then plants the engine readouts by hand. The numbers
    // differ by source (reduction 3 against range 6, detector threshold -28 against threshold
    // parameter -30), so a check can tell which one a frame field was taken from.
    void addDynamicBand (int n)
    {
        setParameter (processor, bandPresentId (n), 1.0f);
        setParameter (processor, bandEnabledId (n), 1.0f);
        setParameter (processor, bandTypeId (n), 0.0f);
        setParameter (processor, bandFreqId (n), 1000.0f);
        setParameter (processor, bandGainId (n), 6.0f);
        setParameter (processor, bandDynamicId (n), 1.0f);
        setParameter (processor, bandDynRangeId (n), 6.0f);
        setParameter (processor, bandDynThresholdId (n), -30.0f);

        // Band 3 is slot 2 in the engine.
        const auto i = static_cast<size_t> (n - 1);
        processor.engine.bandReductionDb[i].store (3.0f);
        processor.engine.bands[i].detector.levelDb.store (-20.0f);
        processor.engine.bands[i].detector.thresholdDb.store (-28.0f);
        processor.engine.bands[i].detector.ready.store (true);
    }

    // Time stands still between calls unless the test changes nowMs.
    juce::var frame (bool full = false) { return builder.makeFrame (full, uiConfig, nowMs); }

    // False also when the value is no object at all, so a missing parent reads the same as a
    // missing key.
    static bool has (const juce::var& object, const char* key)
    {
        return object.getDynamicObject() != nullptr && object.getDynamicObject()->hasProperty (key);
    }

    // Needs an object, as there is no null check here. Properties keep the order in which they
    // were set, so the result can pin the key order too.
    static juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        for (const auto& property : object.getDynamicObject()->getProperties())
            keys.add (property.name.toString());
        return keys;
    }

    // Declared before the builder, which is constructed from it and so is destroyed first.
    VeltoLmAudioProcessor processor;
    EditorFrameBuilder builder{processor};
    juce::var uiConfig;
    // Milliseconds, handed to makeFrame as the current time.
    double nowMs = 10000.0;
};
} // namespace

TEST_F (Frames, KeysInOrderAndCurvesOnlyInFullFrames)
{
    // A partial frame still has every top-level key; only the contents of the three curve objects
    // are left out. The readouts, such as dynamicReduction, are filled in either way.
    const auto partial = frame();
    EXPECT_EQ (keysOf (partial).joinIntoString (","),
               "curves,dynamicCurves,rangeCurves,dynamicReduction,dynamicDetector,dynamicThreshold,"
               "dynamicReady,spectrum,"
               "inputSpectrum,spectrumPeak,meters,trackName,linearLatencies,sampleRate,latency");

    for (const auto* key : {"curves", "dynamicCurves", "rangeCurves"})
        EXPECT_TRUE (keysOf (partial[key]).isEmpty()) << key;

    EXPECT_EQ (keysOf (partial["dynamicReduction"]), juce::StringArray ("3"));

    const auto full = frame (true);
    EXPECT_EQ (keysOf (full["curves"]), juce::StringArray ("3"));
    // Asserted rather than expected, because the loop below indexes all 320 points.
    ASSERT_EQ (full["curves"]["3"].size(), 320);

    // A 6 dB bell at 1 kHz: 6 dB at the grid point nearest 1 kHz, flat at the ends.
    const auto curve = full["curves"]["3"];
    auto peak = -100.0;
    for (int k = 0; k < 320; ++k)
        peak = std::max (peak, static_cast<double> (curve[k]));

    EXPECT_NEAR (peak, 6.0, 0.05);
    EXPECT_NEAR (static_cast<double> (curve[0]), 0.0, 0.05);
    EXPECT_DOUBLE_EQ (EditorFrameBuilder::curveFrequency (0), 20.0);
    EXPECT_NEAR (EditorFrameBuilder::curveFrequency (319), 20000.0, 1.0e-9);
}

TEST_F (Frames, ActiveDynamicsShowTheEngineReadoutsAndTheirCurves)
{
    const auto full = frame (true);
    // These values are exact in both float and double, so they can be compared without a
    // tolerance. A threshold of -28 shows that active dynamics report the detector's value, not
    // the parameter's -30.
    EXPECT_EQ (static_cast<double> (full["dynamicReduction"]["3"]), 3.0);
    EXPECT_EQ (static_cast<double> (full["dynamicDetector"]["3"]), -20.0);
    EXPECT_EQ (static_cast<double> (full["dynamicThreshold"]["3"]), -28.0);
    EXPECT_TRUE (static_cast<bool> (full["dynamicReady"]["3"]));
    ASSERT_EQ (full["dynamicCurves"]["3"].size(), 320);
    ASSERT_EQ (full["rangeCurves"]["3"].size(), 320);

    const auto minimumOf = [] (const juce::var& curve)
    {
        auto lowest = 100.0;
        for (int k = 0; k < curve.size(); ++k)
            lowest = std::min (lowest, static_cast<double> (curve[k]));
        return lowest;
    };

    // The dynamic section cuts by the reduction, the range curve by the full range.
    EXPECT_NEAR (minimumOf (full["dynamicCurves"]["3"]), -3.0, 0.05);
    EXPECT_NEAR (minimumOf (full["rangeCurves"]["3"]), -6.0, 0.05);

    setParameter (processor, bandDynUpwardId (3), 1.0f);
    // The copied var shares ownership of the array, so the curve outlives the temporary frame.
    // With the upward switch on, the same 6 dB range lifts instead of cutting, hence the search
    // for the highest point.
    const auto upward = frame (true)["rangeCurves"]["3"];
    auto highest = -100.0;
    for (int k = 0; k < upward.size(); ++k)
        highest = std::max (highest, static_cast<double> (upward[k]));
    EXPECT_NEAR (highest, 6.0, 0.05);
}

// Whatever stops the dynamics, the frame must look the same: reduction 0, detector -120, the
// threshold from the parameter, not ready, and no curves for the band.
TEST_F (Frames, InactiveDynamicsShowRestingReadoutsAndNoCurves)
{
    struct Case
    {
        const char* label;
        std::function<void (VeltoLmAudioProcessor&)> change;
    };

    // The soloed slot 10 and the auditioned slot 0 are bands 11 and 1, so band 3 rests because
    // some other band is being heard.
    const std::vector<Case> cases{
        {"low cut", [] (auto& p) { setParameter (p, bandTypeId (3), 3.0f); }},
        {"disabled", [] (auto& p) { setParameter (p, bandEnabledId (3), 0.0f); }},
        {"dynamics off", [] (auto& p) { setParameter (p, bandDynamicId (3), 0.0f); }},
        {"bypass", [] (auto& p) { p.engine.globalBypass.store (true); }},
        {"a band soloed", [] (auto& p) { p.engine.bands[10].solo.store (true); }},
        {"a band auditioned", [] (auto& p) { p.engine.auditionBand.store (0); }},
        {"legacy under linear phase",
         [] (auto& p)
         {
             // Bit n - 1 of the mask belongs to band n, so 1u << 2 marks band 3.
             setParameter (p, "eq_mode", 1.0f);
             p.linearPhaseLegacyMask.store (1u << 2);
         }},
    };

    for (const auto& c : cases)
    {
        // A new processor and builder for each case, so that no change carries over into the next
        // one.
        VeltoLmAudioProcessor fresh;
        EditorFrameBuilder freshBuilder{fresh};
        // Live readouts (-20, 3 and ready) are planted so that the resting values below cannot
        // simply be what the engine happened to hold.
        fresh.engine.bands[2].detector.levelDb.store (-20.0f);
        setParameter (fresh, bandPresentId (3), 1.0f);
        setParameter (fresh, bandEnabledId (3), 1.0f);
        setParameter (fresh, bandDynamicId (3), 1.0f);
        setParameter (fresh, bandDynThresholdId (3), -30.0f);
        fresh.engine.bandReductionDb[2].store (3.0f);
        fresh.engine.bands[2].detector.ready.store (true);
        // Applied last, because several cases overwrite a parameter set just above.
        c.change (fresh);

        const auto full = freshBuilder.makeFrame (true, uiConfig, nowMs);
        EXPECT_EQ (static_cast<double> (full["dynamicReduction"]["3"]), 0.0) << c.label;
        EXPECT_EQ (static_cast<double> (full["dynamicDetector"]["3"]), -120.0) << c.label;
        EXPECT_EQ (static_cast<double> (full["dynamicThreshold"]["3"]), -30.0) << c.label;
        EXPECT_FALSE (static_cast<bool> (full["dynamicReady"]["3"])) << c.label;
        EXPECT_FALSE (has (full["dynamicCurves"], "3")) << c.label;
        EXPECT_FALSE (has (full["rangeCurves"], "3")) << c.label;
    }
}

TEST_F (Frames, LinearPhaseLegacyBitsPauseOnlyTheirBand)
{
    // Band 4 is set up exactly like band 3, so the mask bit is the only difference between them.
    addDynamicBand (4);
    setParameter (processor, "eq_mode", 1.0f);
    processor.linearPhaseLegacyMask.store (1u << 2);

    const auto full = frame (true);
    EXPECT_FALSE (has (full["dynamicCurves"], "3"));
    EXPECT_TRUE (has (full["dynamicCurves"], "4"));
}

TEST_F (Frames, BandsNotInUseHaveNoEntries)
{
    // Band 5 has its dynamics switched on but is never made present, and that alone must not give
    // it an entry.
    setParameter (processor, bandDynamicId (5), 1.0f);
    const auto full = frame (true);

    for (const auto* key : {"curves", "dynamicReduction", "dynamicDetector", "dynamicThreshold",
                            "dynamicReady", "dynamicCurves", "rangeCurves"})
        EXPECT_EQ (keysOf (full[key]), juce::StringArray ("3")) << key;
}

TEST_F (Frames, SpectraOnlyWhenShownAndPublished)
{
    // The spectrum is switched on here, but nothing has been analysed yet, so the array is empty
    // rather than full of floor values.
    EXPECT_EQ (frame()["spectrum"].size(), 0);

    auto& analyser = processor.engine.analyser;
    // One value goes at the start of the output spectrum and one at the end of the input spectrum,
    // which would expose swapped arrays or a shifted index.
    analyser.outputSpectrumDb[0].store (-42.5f);
    analyser.inputSpectrumDb[499].store (-60.25f);
    analyser.analysisCount.store (1);

    const auto shown = frame();
    ASSERT_EQ (shown["spectrum"].size(), 500);
    ASSERT_EQ (shown["inputSpectrum"].size(), 500);
    ASSERT_EQ (shown["spectrumPeak"].size(), 500);
    EXPECT_EQ (static_cast<double> (shown["spectrum"][0]), -42.5);
    EXPECT_EQ (static_cast<double> (shown["inputSpectrum"][499]), -60.25);

    // The analysis count stays at 1, so the arrays are now empty because of the setting alone.
    setObjectProperty (uiConfig, "spectrum", false);
    for (const auto* key : {"spectrum", "inputSpectrum", "spectrumPeak"})
        EXPECT_EQ (frame()[key].size(), 0) << key;
}

// With no reader the analyser takes in no audio, so frames that show the spectra must hold
// one for as long as they show them, and only one.
TEST_F (Frames, TheAnalyserIsReadWhileAndOnlyWhileTheSpectraAreShown)
{
    const auto& analyser = processor.engine.analyser;
    EXPECT_FALSE (analyser.isBeingRead());

    // Two frames in a row: if each took a reader of its own, the single hidden frame below would
    // not release them both.
    frame();
    frame();
    EXPECT_TRUE (analyser.isBeingRead());

    setObjectProperty (uiConfig, "spectrum", false);
    frame();
    EXPECT_FALSE (analyser.isBeingRead());

    {
        // This builder is destroyed while still showing the spectra, so its destructor has to give
        // the reader up.
        EditorFrameBuilder closing{processor};
        closing.makeFrame (false, juce::JSON::parse (R"({"spectrum":true})"), nowMs);
        EXPECT_TRUE (analyser.isBeingRead());
    }

    EXPECT_FALSE (analyser.isBeingRead());
}

TEST_F (Frames, MetersHoldThenFallFortyDecibelsPerSecond)
{
    // No block yet: the floor.
    EXPECT_EQ (static_cast<double> (frame()["meters"][0]), -100.0);

    auto& engine = processor.engine;
    engine.outputPeakDb[0].store (-10.0f);
    engine.outputPeakDb[1].store (-12.0f);
    engine.processedBlocks.store (7);
    EXPECT_EQ (static_cast<double> (frame()["meters"][0]), -10.0);

    struct Case
    {
        double after, left, right;
    };

    // Times count from the frame above. At 100 ms the peak still holds; at 600 ms it has fallen
    // for 500 ms, 20 dB, from -10 to -30. At 2600 ms a fall of 100 dB would give -110, which stops
    // at the floor of -100.
    for (const auto& c : {Case{100.0, -10.0, -12.0}, Case{600.0, -30.0, -32.0}, Case{2600.0, -100.0, -100.0}})
    {
        // The clock is put back after each case, so the offsets do not add up. The builder itself
        // sees +100, +600 and +2600, in rising order.
        const auto start = nowMs;
        nowMs += c.after;
        const auto meters = frame()["meters"];
        EXPECT_NEAR (static_cast<double> (meters[0]), c.left, 1.0e-4) << c.after;
        EXPECT_NEAR (static_cast<double> (meters[1]), c.right, 1.0e-4) << c.after;
        nowMs = start;
    }

    // A new block restarts the hold.
    nowMs += 2600.0;
    // The peaks are unchanged; the new block count alone brings the meter back from the floor to
    // -10.
    engine.processedBlocks.store (8);
    EXPECT_EQ (static_cast<double> (frame()["meters"][0]), -10.0);
}

TEST_F (Frames, LatenciesSampleRateTrackNameAndLatency)
{
    struct Case
    {
        double hostRate, frameRate;
        std::array<int, 3> latencies;
    };

    // A host rate of 0, meaning none has been set, is reported as 48000 with the latencies of that
    // rate. 44.1 and 48 kHz share one set of latencies, while 96 kHz has larger ones.
    for (const auto& c :
         {Case{0.0, 48000.0, {10626, 272162, 544418}}, Case{44100.0, 44100.0, {10626, 272162, 544418}},
          Case{48000.0, 48000.0, {10626, 272162, 544418}}, Case{96000.0, 96000.0, {21346, 544418, 1088930}}})
    {
        processor.setRateAndBufferSizeDetails (c.hostRate, 512);
        const auto f = frame();
        EXPECT_EQ (static_cast<double> (f["sampleRate"]), c.frameRate);

        for (int q = 0; q < 3; ++q)
            EXPECT_EQ (static_cast<int> (f["linearLatencies"][q]), c.latencies[static_cast<size_t> (q)])
                << c.hostRate;
    }

    processor.trackName = "Lead Vocal";
    // 123 is none of the linear latencies, so the field must come from what the processor reports
    // to the host.
    processor.setLatencySamples (123);
    const auto f = frame();
    EXPECT_EQ (f["trackName"].toString(), "Lead Vocal");
    EXPECT_EQ (static_cast<int> (f["latency"]), 123);
}
} // namespace velto::test
