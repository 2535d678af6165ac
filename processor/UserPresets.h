#pragma once

#include "platform/Platform.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** User presets: one ".eqpreset" file per preset in "Velto EQ/Presets" of the user's music
    folder. Each call takes the music folder to work in, the user's own unless a caller (a
    test) names another; without a music folder there is no preset folder at all. */
namespace velto
{
/** The preset folder below a music folder. When it does not exist yet it is created, and the
    presets of the earlier edition's folder are copied in without overwriting anything. */
std::optional<juce::File>
getPresetFolder (const std::optional<juce::File>& musicFolder = platform::getUserMusicFolder());

/** True for a name that can only ever mean a file directly in the preset folder. */
bool isValidPresetName (const juce::String& name);

/** Writes the current state as the preset of that name, replacing a file already there. */
bool saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& valueTreeState,
                     const std::optional<juce::File>& musicFolder = platform::getUserMusicFolder());

/** Makes the named preset the live state; on any failure the live state is untouched. */
bool loadUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& valueTreeState,
                     const std::optional<juce::File>& musicFolder = platform::getUserMusicFolder());

/** The names of the presets in the folder, in the order the folder lists them. */
juce::StringArray
listUserPresets (const std::optional<juce::File>& musicFolder = platform::getUserMusicFolder());
} // namespace velto
