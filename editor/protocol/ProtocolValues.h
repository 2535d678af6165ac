#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace velto
{
/** False for the two parameters the pages may never write ("theme", "gain_range"). */
bool isExposedParameterId (const juce::String& id);

/** A reply holding only { "error": message }. */
juce::var makeErrorReply (const juce::String& message = {});

/** A whole or real number (never a boolean or a text) that is neither infinite nor NaN. */
bool isFiniteNumber (const juce::var& value);

/** A finite number whose floor equals it; tested in double, before any narrowing. */
bool isFiniteWholeNumber (const juce::var& value);

/** The whole value of a finite whole number lying in [minimum, maximum]; nothing otherwise.
    The range is tested in double, so a huge value never wraps into the range. */
std::optional<int> wholeNumberInRange (const juce::var& value, int minimum, int maximum);

/** A DynamicObject that is not an array (var::isObject() is also true for arrays). */
bool isObject (const juce::var& value);

/** True when the value is an object holding a property of that name. */
bool hasKey (const juce::var& value, const juce::Identifier& name);

/** The named property of an object, or void for anything that is not an object. */
juce::var getProperty (const juce::var& value, const juce::Identifier& name);

/** Sets a property of the object the value holds; the caller guarantees it holds one. */
void setObjectProperty (const juce::var& object, const juce::Identifier& name, const juce::var& value);

/** A value holding a new, empty object. */
juce::var makeEmptyObject();
} // namespace velto
