#pragma once

#include <juce_core/juce_core.h>

namespace velto
{
/** True when a member may enter or leave the preferences file. Looser than what the editor
    itself offers, and open to a few keys the editor neither sets nor reads. */
bool isValidPreference (const juce::String& name, const juce::var& value);

/** A new object with the members of an object that pass isValidPreference, in their order
    and deep-copied; an empty object when the value holds no object. */
juce::var filterValidPreferences (const juce::var& value);
} // namespace velto
