#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace velto
{
/** JSON text of a value, laid out as the framework's writer lays it out on one line (", " and
    ": " between items, text outside ASCII spelled as \u escapes), written straight into a byte
    string for the editor's frames, 30 times a second.

    Unlike the framework's writer, every number reads back as exactly the double it was (the
    shortest digits that do), control characters are spelled as JSON spells them (\u0007 where
    the framework writes \a, which JSON.parse refuses), and values JSON has no spelling for
    (undefined, infinities, NaN, methods, binary data) become null. */
struct JsonText
{
    static std::string write (const juce::var& value);

    /** Appends the text of the value to out. */
    static void append (std::string& out, const juce::var& value);
};
} // namespace velto
