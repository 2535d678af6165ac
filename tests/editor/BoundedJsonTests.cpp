#include "editor/json/BoundedJson.h"

#include <gtest/gtest.h>

namespace
{
struct Case
{
    const char* what;
    juce::String text;
    bool parsed;
};

// The framework's parser overflowed a 64-bit integer on a 19-digit whole part and read past
// the end of text that was not UTF-8 (found by the fuzz targets); what it reads safely stays.
TEST (BoundedJson, RefusesOnlyWhatTheParserCannotReadSafely)
{
    const auto digits = [] (int count) { return juce::String::repeatedString ("7", count); };
    const auto nested = [] (int depth)
    { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };

    const Case cases[] = {
        {"18-digit integer", "[" + digits (18) + "]", true},
        {"19-digit integer", "[" + digits (19) + "]", false},
        {"19-digit negative integer", "{\"a\": -" + digits (19) + "}", false},
        {"19-digit whole part of a real", "[" + digits (19) + ".5]", false},
        {"long fraction", "[0." + digits (40) + "]", true},
        {"digits in a string", "[\"" + digits (40) + "\"]", true},
        {"digits after an escaped quote", "[\"\\\"" + digits (40) + "\"]", true},
        {"nesting at the limit", nested (8), true},
        {"nesting past the limit", nested (9), false},
        {"brackets in a string", "[\"" + juce::String::repeatedString ("[", 40) + "\"]", true},
        {"text in UTF-8", juce::String::fromUTF8 ("[\"\xc3\xa9\"]"), true},
        {"a byte that is not UTF-8", juce::String::fromUTF8 ("[\"\xff\"]"), false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (!velto::parseBoundedJson (c.text, 8).isVoid(), c.parsed) << c.what;
}
} // namespace
