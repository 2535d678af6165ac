/*
 * Builds the complete parameter list in a fixed sequence of blocks. Small helpers wrap each float,
 * toggle and choice, and addBandParameters is run in two passes with the global parameters between
 * them. Position matters as much as id, because hosts may address parameters by index: a new
 * parameter belongs at the very end, since inserting one earlier shifts every index after it.
 */
#include "processor/ParameterLayout.h"

#include "processor/ParameterIds.h"
#include "processor/ToggleParameter.h"

namespace velto
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

juce::ParameterID makeId (const juce::String& id) { return { id, 0 }; }

juce::String bandName (int band, const char* suffix) { return "Band " + juce::String (band) + suffix; }

// A state stores the choice as an index, so reordering these names changes what saved states mean.
// Lengthening the list also shifts normalised values: Low Cut is 3 / 4 = 0.75 now, but with a
// sixth entry 0.75 would give 3.75 and round to 4.
const juce::StringArray& bandTypeChoices()
{
    static const juce::StringArray choices { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut" };
    return choices;
}

const juce::StringArray& bandSlopeChoices()
{
    static const juce::StringArray choices { "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };
    return choices;
}

const juce::StringArray& bandPlacementChoices()
{
    static const juce::StringArray choices { "Stereo", "Left", "Right", "Mid", "Side" };
    return choices;
}

const juce::StringArray& eqModeChoices()
{
    static const juce::StringArray choices { "Zero Latency", "Linear Phase" };
    return choices;
}

void addFloat (Layout& layout, const juce::String& id, const juce::String& name,
               const juce::NormalisableRange<float>& range, float defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (makeId (id), name, range, defaultValue));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    // ToggleParameter rather than the framework's bool, so a value set between the steps is held
    // as exactly 0 or 1.
    layout.add (std::make_unique<ToggleParameter> (makeId (id), name, defaultValue));
}

void addChoice (Layout& layout, const juce::String& id, const juce::String& name,
                const juce::StringArray& choices, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (makeId (id), name, choices, defaultIndex));
}

// The span stays at 24 dB either way whatever the "gain_range" choice holds. With no skew, the 0
// dB default sits at normalised 0.5.
juce::NormalisableRange<float> gainRange() { return { -24.0f, 24.0f, 0.1f, 1.0f }; }
} // namespace

void addBandParameters (Layout& layout, int band, const BandRanges& ranges)
{
    // Bands count from 1 but the default tables from 0. A band of 0 would wrap to a huge index, so
    // callers must pass 1 to numBands.
    const auto index = static_cast<size_t> (band - 1);

    addBool (layout, bandEnabledId (band), bandName (band, " Enabled"), false);
    addChoice (layout, bandTypeId (band), bandName (band, " Type"), bandTypeChoices(),
               defaultBandTypes[index]);
    addFloat (layout, bandFreqId (band), bandName (band, " Frequency"), ranges.freq,
              defaultBandFrequencies[index]);
    addFloat (layout, bandGainId (band), bandName (band, " Gain"), ranges.gain, 0.0f);
    addFloat (layout, bandQId (band), bandName (band, " Q"), ranges.q, 1.0f);
    addBool (layout, bandSoloId (band), bandName (band, " Solo"), false);
    addChoice (layout, bandSlopeId (band), bandName (band, " Slope"), bandSlopeChoices(), 0);
    addChoice (layout, bandPlacementId (band), bandName (band, " Placement"), bandPlacementChoices(), 0);
}

Layout createParameterLayout()
{
    Layout layout;
    // A skew below 1 gives the low end more of the control's travel. Halfway on frequency is
    // 0.5^(1/0.25) = 0.0625 of the span, about 1269 Hz; halfway on Q is 0.25 of it, about 10.1.
    const BandRanges ranges { { 20.0f, 20000.0f, 1.0f, 0.25f }, gainRange(), { 0.1f, 40.0f, 0.01f, 0.5f } };

    // Six bands of eight take indices 0 to 47, and the ten globals below take 48 to 57.
    for (int band = 1; band <= 6; ++band)
        addBandParameters (layout, band, ranges);

    addFloat (layout, "input_gain_l", "Input Gain L", gainRange(), 0.0f);
    addFloat (layout, "input_gain_r", "Input Gain R", gainRange(), 0.0f);
    addFloat (layout, "output_gain_l", "Output Gain L", gainRange(), 0.0f);
    addFloat (layout, "output_gain_r", "Output Gain R", gainRange(), 0.0f);
    addBool (layout, "phase_invert", "Phase Invert", false);
    addChoice (layout, "eq_mode", "Linear Phase", eqModeChoices(), 0);
    addChoice (layout, "theme", "UI Theme", juce::StringArray { "Light", "Dark" }, 0);
    addChoice (layout, "gain_range", "Gain Range", juce::StringArray { "12 dB", "24 dB" }, 1);
    addBool (layout, "global_bypass", "Global Bypass", false);
    addBool (layout, "auto_gain", "Auto Gain", false);

    // Continues at index 58, so an index cannot be computed as eight times the band across all
    // bands.
    for (int band = 7; band <= numBands; ++band)
        addBandParameters (layout, band, ranges);

    for (int band = 1; band <= numBands; ++band)
        addBool (layout, bandPresentId (band), bandName (band, " Present"), false);

    addChoice (layout, "character_mode", "Character", juce::StringArray { "Clean", "Tube", "Discrete" }, 0);

    const juce::NormalisableRange<float> dynRange { 0.0f, 24.0f, 0.1f, 1.0f };
    const juce::NormalisableRange<float> dynThreshold { -60.0f, 0.0f, 0.1f, 1.0f };

    // Three parameters per band are interleaved here, from index 227: band 1 has 227 to 229, band
    // 2 starts at 230.
    for (int band = 1; band <= numBands; ++band)
    {
        addBool (layout, bandDynamicId (band), bandName (band, " Dynamic"), false);
        addFloat (layout, bandDynRangeId (band), bandName (band, " Dynamic Range"), dynRange, 6.0f);
        addFloat (layout, bandDynThresholdId (band), bandName (band, " Dynamic Threshold"), dynThreshold, -24.0f);
    }

    // On for a fresh instance, whereas migrateState adds 0 to a state without this entry, so such
    // a state loads with it off.
    for (int band = 1; band <= numBands; ++band)
        addBool (layout, bandDynAutoId (band), bandName (band, " Auto Threshold"), true);

    for (int band = 1; band <= numBands; ++band)
        addBool (layout, bandDynUpwardId (band), bandName (band, " Upward Compression"), false);

    for (int band = 1; band <= numBands; ++band)
        addBool (layout, bandDynExtId (band), bandName (band, " External Sidechain"), false);

    return layout;
}
} // namespace velto
