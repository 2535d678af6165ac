#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace velto
{
/** Every factory preset ("factory:<index>"), then every user preset ("user:<name>"), each
    as { id, name }. The user names are listed afresh on every call. */
juce::var makePresetList();

/** The factory index an id's digits name, when it is below the number of factory presets.
    Only the characters 0 to 9 are allowed; a digit string too long for any index is too large. */
std::optional<int> parseFactoryPresetIndex (const juce::String& digits);
} // namespace velto
