#pragma once

#include <juce_core/juce_core.h>

namespace velto
{
/** Integers with more digits than this are never parsed: the framework's parser reads a
    number's whole part into a 64-bit integer with no overflow check. */
constexpr int maxJsonIntegerDigits = 18;

/** The JSON value of text from outside, or void where the framework's parser would not be
    safe on it: text that is not valid UTF-8 (it would read past the end), arrays and objects
    nested deeper than maxDepth (it recurses once per level, so a text of brackets costs it
    megabytes of stack) or an integer longer than maxJsonIntegerDigits. */
juce::var parseBoundedJson (const juce::String& text, int maxDepth);
} // namespace velto
