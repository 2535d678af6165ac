#pragma once

#include "processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace velto
{
/** One built-in preset: all 15 settings of each of the 24 bands and the global settings.
    A fresh record is all zero or off, except that every band's dynamics default to an
    automatic threshold of -24 dB and a range of 6 dB. */
struct FactoryPreset
{
    template <typename T>
    using PerBand = std::array<T, numBands>;

    juce::String name;
    PerBand<bool> present{};
    PerBand<bool> enabled{};
    PerBand<int32_t> type{};
    PerBand<float> freq{};
    PerBand<float> gain{};
    PerBand<float> q{};
    PerBand<int32_t> slope{};
    PerBand<int32_t> placement{};
    PerBand<bool> solo{};
    PerBand<bool> dynamic{};
    PerBand<bool> dynAuto = filled (true);
    PerBand<bool> dynUpward{};
    PerBand<bool> dynExt{};
    PerBand<float> dynRange = filled (6.0f);
    PerBand<float> dynThreshold = filled (-24.0f);
    float inputGainL = 0.0f, inputGainR = 0.0f, outputGainL = 0.0f, outputGainR = 0.0f;
    bool phaseInvert = false;
    int32_t eqMode = 0;
    int32_t characterMode = 0;
    bool globalBypass = false;
    bool autoGain = false;

private:
    template <typename T>
    static PerBand<T> filled (T value)
    {
        PerBand<T> values;
        values.fill (value);
        return values;
    }
};

/** A record holding the parameter layout's defaults for every band and global setting. */
FactoryPreset makeDefaultPreset();

/** Builds the process-wide table on first use; safe to call from any thread. */
void ensureFactoryPresets();

int getNumFactoryPresets();

/** The preset at an index, or nullptr when the index is out of range. */
const FactoryPreset* getFactoryPreset (int index);

/** Writes every band and global setting of a preset through the host-notifying path, after an
    undoable reset of the linear-phase state. Theme and gain range are left alone. */
void applyPresetToParameters (const FactoryPreset& preset,
                              juce::AudioProcessorValueTreeState& valueTreeState);

/** Sets a parameter to a real value as a user edit would; unknown identifiers are ignored. */
void setParameterValue (juce::AudioProcessorValueTreeState& valueTreeState, const juce::String& id,
                        float value);
} // namespace velto
