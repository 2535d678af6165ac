/*
 * Keeps the built-in presets as a compact table and expands it once into full FactoryPreset
 * records. Each record starts from makeDefaultPreset, and the table overwrites only the bands and
 * global settings it names. The lookup functions call ensureFactoryPresets before they touch the
 * shared arrays, which do not change after that one build. Applying a preset goes the other way:
 * every field of a record is written to the parameter tree, one parameter at a time, through
 * setParameterValue.
 */
#include "processor/FactoryPreset.h"

#include "processor/PluginState.h"

#include <mutex>
#include <vector>

namespace velto
{
namespace
{
// The dynamic part of a table entry. The range is written as a positive number in both directions;
// the upward flag alone tells them apart.
struct Dynamics
{
    bool active = false;
    float range = 0.0f;
    bool upward = false;
};

// Marks a static band. The builder then skips the dynamics fields altogether, so the range of 0
// here never reaches a preset.
constexpr Dynamics off{};
constexpr Dynamics downward (float range)
{
    return {true, range, false};
}
constexpr Dynamics upward (float range)
{
    return {true, range, true};
}

// One table row, filled by position: the three floats are frequency, gain and q in that order, so
// swapping two of them still compiles.
struct BandEntry
{
    BandType type;
    float freq, gain, q;
    BandSlope slope;
    BandPlacement placement;
    Dynamics dynamics;
};

// The short form of a preset. Settings without a field here, such as the input gains, phase
// invert, bypass and auto gain, keep the values of makeDefaultPreset.
struct PresetDefinition
{
    const char* name;
    float outputGain;
    CharacterMode character;
    EqMode mode;
    std::vector<BandEntry> bands; // fill the band slots from 1 upwards
};

// The table is a function-local static, constructed on the first call, so it does not depend on
// the order in which other files' statics are set up. The position of an entry is the index that
// getFactoryPreset takes: "Default" is 0 and "Linear Phase Master" is 17. Inserting an entry
// anywhere but at the end shifts the index of those after it.
const std::vector<PresetDefinition>& presetDefinitions()
{
    using T = BandType;
    using S = BandSlope;
    using P = BandPlacement;
    using C = CharacterMode;
    using M = EqMode;

    static const std::vector<PresetDefinition> definitions{
        {"Default", 0.0f, C::clean, M::zeroLatency, {}},
        {"Vocal Enhancer",
         -0.5f,
         C::tube,
         M::zeroLatency,
         {{T::lowCut, 80.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::bell, 220.0f, -2.2f, 1.2f, S::slope12, P::stereo, off},
          {T::bell, 2800.0f, 2.8f, 1.0f, S::slope12, P::stereo, off},
          {T::bell, 6500.0f, 0.5f, 2.4f, S::slope12, P::stereo, downward (4.0f)},
          {T::highShelf, 10000.0f, 2.4f, 0.71f, S::slope12, P::stereo, off},
          {T::highCut, 18000.0f, 0.0f, 0.71f, S::slope12, P::stereo, off}}},
        {"Bass Tight",
         0.0f,
         C::discrete,
         M::zeroLatency,
         {{T::lowCut, 32.0f, 0.0f, 0.71f, S::slope24, P::stereo, off},
          {T::bell, 65.0f, 2.5f, 0.71f, S::slope12, P::stereo, off},
          {T::bell, 135.0f, -2.5f, 1.6f, S::slope12, P::stereo, off},
          {T::bell, 420.0f, -1.5f, 1.1f, S::slope12, P::stereo, off},
          {T::bell, 1400.0f, 2.0f, 1.4f, S::slope12, P::stereo, off},
          {T::highShelf, 5500.0f, -1.8f, 0.71f, S::slope12, P::stereo, off}}},
        {"Air & Shine",
         -1.2f,
         C::tube,
         M::zeroLatency,
         {{T::lowCut, 35.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::lowShelf, 90.0f, 0.8f, 0.71f, S::slope12, P::stereo, off},
          {T::bell, 3200.0f, 1.5f, 1.0f, S::slope12, P::stereo, off},
          {T::bell, 8500.0f, 2.2f, 0.9f, S::slope12, P::stereo, off},
          {T::highShelf, 12500.0f, 3.2f, 0.71f, S::slope12, P::stereo, off}}},
        {"De-Mud",
         0.0f,
         C::clean,
         M::zeroLatency,
         {{T::lowCut, 55.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::lowShelf, 110.0f, 1.2f, 0.71f, S::slope12, P::stereo, off},
          {T::bell, 240.0f, -3.2f, 0.85f, S::slope12, P::stereo, off},
          {T::bell, 400.0f, -1.0f, 1.3f, S::slope12, P::stereo, downward (3.5f)},
          {T::bell, 3800.0f, 2.0f, 1.1f, S::slope12, P::stereo, off},
          {T::highShelf, 10500.0f, 1.5f, 0.71f, S::slope12, P::stereo, off}}},
        {"Drum Bus",
         -1.5f,
         C::discrete,
         M::zeroLatency,
         {{T::lowCut, 28.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::bell, 62.0f, 2.8f, 0.75f, S::slope12, P::stereo, off},
          {T::bell, 220.0f, -2.5f, 1.1f, S::slope12, P::stereo, off},
          {T::bell, 750.0f, -1.5f, 1.4f, S::slope12, P::stereo, off},
          {T::bell, 4500.0f, 2.0f, 1.1f, S::slope12, P::stereo, off},
          {T::highShelf, 9500.0f, 2.2f, 0.71f, S::slope12, P::stereo, off}}},
        {"Master Polish",
         0.0f,
         C::clean,
         M::zeroLatency,
         {{T::lowCut, 24.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::lowShelf, 75.0f, 0.8f, 0.55f, S::slope12, P::stereo, off},
          {T::bell, 350.0f, -0.6f, 0.8f, S::slope12, P::stereo, off},
          {T::bell, 2200.0f, 0.8f, 0.7f, S::slope12, P::stereo, off},
          {T::highShelf, 8000.0f, 1.2f, 0.71f, S::slope12, P::side, off},
          {T::highShelf, 13000.0f, 1.0f, 0.71f, S::slope12, P::stereo, off}}},
        {"Telephone",
         1.0f,
         C::discrete,
         M::zeroLatency,
         {{T::highCut, 3400.0f, 0.0f, 0.71f, S::slope24, P::stereo, off},
          {T::lowCut, 380.0f, 0.0f, 0.71f, S::slope24, P::stereo, off},
          {T::bell, 1100.0f, 3.5f, 0.9f, S::slope12, P::stereo, off},
          {T::bell, 2100.0f, 2.0f, 1.1f, S::slope12, P::stereo, off}}},
        {"Dynamic De-Esser",
         0.0f,
         C::clean,
         M::zeroLatency,
         {{T::bell, 4600.0f, 0.0f, 2.2f, S::slope12, P::stereo, downward (3.0f)},
          {T::bell, 6800.0f, 0.0f, 2.8f, S::slope12, P::stereo, downward (5.5f)},
          {T::bell, 9200.0f, 0.0f, 2.0f, S::slope12, P::stereo, downward (3.0f)}}},
        {"Dynamic Mud Tamer",
         0.0f,
         C::clean,
         M::zeroLatency,
         {{T::lowCut, 40.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::bell, 210.0f, -0.5f, 1.4f, S::slope12, P::stereo, downward (4.5f)},
          {T::bell, 420.0f, -0.8f, 1.6f, S::slope12, P::stereo, downward (3.2f)}}},
        {"Upward Presence Lift",
         0.0f,
         C::tube,
         M::zeroLatency,
         {{T::lowCut, 60.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::bell, 2800.0f, 0.5f, 1.1f, S::slope12, P::stereo, upward (3.5f)},
          {T::highShelf, 10000.0f, 1.0f, 0.71f, S::slope12, P::stereo, upward (3.0f)}}},
        {"Mid-Side Width",
         0.0f,
         C::clean,
         M::zeroLatency,
         {{T::lowCut, 110.0f, 0.0f, 0.71f, S::slope12, P::side, off},
          {T::lowShelf, 85.0f, 1.2f, 0.71f, S::slope12, P::mid, off},
          {T::bell, 1800.0f, 1.0f, 1.0f, S::slope12, P::mid, off},
          {T::bell, 3200.0f, 1.5f, 1.0f, S::slope12, P::side, off},
          {T::highShelf, 9000.0f, 2.2f, 0.71f, S::slope12, P::side, off}}},
        {"Kick & Sub Punch",
         -1.5f,
         C::discrete,
         M::zeroLatency,
         {{T::lowCut, 28.0f, 0.0f, 0.71f, S::slope24, P::stereo, off},
          {T::bell, 55.0f, 3.2f, 1.1f, S::slope12, P::stereo, off},
          {T::bell, 180.0f, -3.0f, 1.5f, S::slope12, P::stereo, off},
          {T::bell, 420.0f, -1.8f, 1.3f, S::slope12, P::stereo, off},
          {T::bell, 2800.0f, 2.5f, 1.3f, S::slope12, P::stereo, off},
          {T::highCut, 12000.0f, 0.0f, 0.71f, S::slope12, P::stereo, off}}},
        {"Snare Crack & Body",
         -1.0f,
         C::discrete,
         M::zeroLatency,
         {{T::lowCut, 90.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::bell, 185.0f, 2.5f, 1.3f, S::slope12, P::stereo, off},
          {T::bell, 480.0f, -2.5f, 1.4f, S::slope12, P::stereo, off},
          {T::bell, 3800.0f, 2.8f, 1.1f, S::slope12, P::stereo, off},
          {T::highShelf, 9000.0f, 2.0f, 0.71f, S::slope12, P::stereo, off}}},
        {"Acoustic Guitar",
         0.0f,
         C::tube,
         M::zeroLatency,
         {{T::lowCut, 85.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::bell, 210.0f, -2.5f, 1.4f, S::slope12, P::stereo, off},
          {T::bell, 1800.0f, -1.2f, 1.2f, S::slope12, P::stereo, off},
          {T::bell, 5200.0f, 2.0f, 1.1f, S::slope12, P::stereo, off},
          {T::highShelf, 11000.0f, 2.5f, 0.71f, S::slope12, P::stereo, off}}},
        {"Electric Guitar",
         0.0f,
         C::discrete,
         M::zeroLatency,
         {{T::lowCut, 95.0f, 0.0f, 0.71f, S::slope24, P::stereo, off},
          {T::bell, 180.0f, -0.5f, 1.4f, S::slope12, P::stereo, downward (3.5f)},
          {T::bell, 320.0f, -1.8f, 1.3f, S::slope12, P::stereo, off},
          {T::bell, 2400.0f, 2.2f, 1.1f, S::slope12, P::stereo, off},
          {T::highCut, 8500.0f, 0.0f, 0.71f, S::slope12, P::stereo, off}}},
        {"Warm Piano & Keys",
         0.0f,
         C::tube,
         M::zeroLatency,
         {{T::lowCut, 45.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::lowShelf, 120.0f, 1.4f, 0.71f, S::slope12, P::stereo, off},
          {T::bell, 360.0f, -1.8f, 1.2f, S::slope12, P::stereo, off},
          {T::bell, 2600.0f, 1.5f, 1.0f, S::slope12, P::stereo, off},
          {T::highShelf, 9500.0f, 1.8f, 0.71f, S::slope12, P::stereo, off}}},
        {"Linear Phase Master",
         0.0f,
         C::clean,
         M::linearPhase,
         {{T::lowCut, 22.0f, 0.0f, 0.71f, S::slope12, P::stereo, off},
          {T::lowCut, 95.0f, 0.0f, 0.71f, S::slope12, P::side, off},
          {T::lowShelf, 70.0f, 0.8f, 0.6f, S::slope12, P::mid, off},
          {T::bell, 320.0f, -0.8f, 0.9f, S::slope12, P::stereo, off},
          {T::bell, 2500.0f, 0.7f, 0.8f, S::slope12, P::stereo, off},
          {T::highShelf, 11000.0f, 1.2f, 0.71f, S::slope12, P::side, off},
          {T::highShelf, 14000.0f, 0.8f, 0.71f, S::slope12, P::stereo, off}}},
    };

    return definitions;
}

// Filled by buildFactoryPresets and only read afterwards. getFactoryPreset hands out pointers into
// this array, so adding or removing elements later could leave callers with dangling pointers.
juce::Array<FactoryPreset> factoryPresets;
juce::StringArray factoryPresetNames;
// Guards both arrays above. Code that reads them has to go through ensureFactoryPresets first, or
// it may find them empty or half filled.
std::once_flag factoryPresetsBuilt;

// Runs only through std::call_once. It appends to factoryPresets without clearing it, so a second
// run would list every preset twice.
void buildFactoryPresets()
{
    for (const auto& definition : presetDefinitions())
    {
        // Starting from the defaults gives the slots a definition leaves unused their usual type,
        // frequency and q, with present and enabled off.
        auto preset = makeDefaultPreset();
        preset.name = definition.name;

        // Entry k fills array slot k, which is band k + 1 in the parameter identifiers. A
        // definition may hold at most numBands entries, since k indexes fixed-size arrays without
        // a check; the longest here has seven.
        for (size_t k = 0; k < definition.bands.size(); ++k)
        {
            const auto& band = definition.bands[k];
            preset.present[k] = true;
            preset.enabled[k] = true;
            // The enumerator's number is stored as it is and later written as the parameter's
            // value, so the order of the enumerators is part of what a preset means.
            preset.type[k] = static_cast<int32_t> (band.type);
            preset.freq[k] = band.freq;
            preset.gain[k] = band.gain;
            preset.q[k] = band.q;
            preset.slope[k] = static_cast<int32_t> (band.slope);
            preset.placement[k] = static_cast<int32_t> (band.placement);
            preset.solo[k] = false;

            // For a static band the record keeps its own defaults, an automatic threshold and a
            // range of 6, ready for when dynamics are switched on. In "Vocal Enhancer" the fourth
            // entry is downward (4.0f), so slot 3 becomes dynamic with a range of 4 and dynUpward
            // false.
            if (band.dynamics.active)
            {
                preset.dynamic[k] = true;
                preset.dynAuto[k] = true;
                preset.dynUpward[k] = band.dynamics.upward;
                preset.dynRange[k] = band.dynamics.range;
                preset.dynThreshold[k] = -24.0f;
            }
        }

        // The table holds one output gain for both channels: "Drum Bus" sets left and right to
        // -1.5.
        preset.outputGainL = definition.outputGain;
        preset.outputGainR = definition.outputGain;
        preset.characterMode = static_cast<int32_t> (definition.character);
        preset.eqMode = static_cast<int32_t> (definition.mode);
        factoryPresets.add (preset);
    }

    // Names are added in the order of the presets, so one index serves both arrays.
    factoryPresetNames.clear();

    for (const auto& preset : factoryPresets)
        factoryPresetNames.add (preset.name);
}

// Parameters take floats, so switches are written as 1 or 0.
float fromBool (bool value)
{
    return value ? 1.0f : 0.0f;
}
} // namespace

// Sets only the fields whose defaults differ from a fresh record: type and frequency vary by band,
// and q is 1 rather than 0. The band tables are read for slots 0 to numBands - 1.
FactoryPreset makeDefaultPreset()
{
    FactoryPreset preset;

    for (size_t k = 0; k < static_cast<size_t> (numBands); ++k)
    {
        preset.type[k] = defaultBandTypes[k];
        preset.freq[k] = defaultBandFrequencies[k];
        preset.q[k] = 1.0f;
    }

    return preset;
}

// Threads that arrive during the first build wait until it has finished, so on return the arrays
// are complete. Later calls only check the flag.
void ensureFactoryPresets()
{
    std::call_once (factoryPresetsBuilt, buildFactoryPresets);
}

int getNumFactoryPresets()
{
    ensureFactoryPresets();
    return factoryPresets.size();
}

// The pointer leads into the shared array, so the caller must not delete it. With 18 presets,
// indices 0 to 17 give a record, while -1 and 18 give nullptr.
const FactoryPreset* getFactoryPreset (int index)
{
    ensureFactoryPresets();
    return juce::isPositiveAndBelow (index, factoryPresets.size()) ? &factoryPresets.getReference (index)
                                                                   : nullptr;
}

// Writes all bands, used or not, so nothing of the previous sound remains: a slot the preset
// leaves empty gets present = 0. With 24 bands of 15 settings and 9 global ones, that makes 369
// separate writes, and anything that reads the parameters meanwhile can see a mix of old and new
// values.
void applyPresetToParameters (const FactoryPreset& preset, juce::AudioProcessorValueTreeState& valueTreeState)
{
    // Done before the first parameter changes, with the tree's own undo manager, so that the reset
    // can be undone.
    resetLinearPhaseState (valueTreeState.state, valueTreeState.undoManager);

    const auto set = [&valueTreeState] (const juce::String& id, float value)
    { setParameterValue (valueTreeState, id, value); };

    for (int band = 1; band <= numBands; ++band)
    {
        // Identifiers count bands from 1 and the arrays from 0: band 1 reads slot 0.
        const auto k = static_cast<size_t> (band - 1);
        set (bandPresentId (band), fromBool (preset.present[k]));
        set (bandEnabledId (band), fromBool (preset.enabled[k]));
        set (bandTypeId (band), static_cast<float> (preset.type[k]));
        set (bandFreqId (band), preset.freq[k]);
        set (bandGainId (band), preset.gain[k]);
        set (bandQId (band), preset.q[k]);
        set (bandSlopeId (band), static_cast<float> (preset.slope[k]));
        set (bandPlacementId (band), static_cast<float> (preset.placement[k]));
        set (bandSoloId (band), fromBool (preset.solo[k]));
        set (bandDynamicId (band), fromBool (preset.dynamic[k]));
        set (bandDynAutoId (band), fromBool (preset.dynAuto[k]));
        set (bandDynUpwardId (band), fromBool (preset.dynUpward[k]));
        set (bandDynExtId (band), fromBool (preset.dynExt[k]));
        set (bandDynRangeId (band), preset.dynRange[k]);
        set (bandDynThresholdId (band), preset.dynThreshold[k]);
    }

    // These identifiers have to match the parameter layout letter for letter. A misspelt one
    // raises no error; its setting is just not applied.
    set ("input_gain_l", preset.inputGainL);
    set ("input_gain_r", preset.inputGainR);
    set ("output_gain_l", preset.outputGainL);
    set ("output_gain_r", preset.outputGainR);
    set ("phase_invert", fromBool (preset.phaseInvert));
    set ("eq_mode", static_cast<float> (preset.eqMode));
    set ("global_bypass", fromBool (preset.globalBypass));
    set ("auto_gain", fromBool (preset.autoGain));
    set ("character_mode", static_cast<float> (preset.characterMode));
}

// Callers pass real units, such as 80 for a frequency, but setValueNotifyingHost expects a
// position from 0 to 1. The parameter's own range does the conversion, so callers need not know
// its limits or skew.
void setParameterValue (juce::AudioProcessorValueTreeState& valueTreeState, const juce::String& id,
                        float value)
{
    if (auto* parameter = valueTreeState.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace velto
