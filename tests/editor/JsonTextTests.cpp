/*
 * Pins the text that JsonText::write produces in three ways: literal expectations for each kind of
 * value, agreement with the framework's one-line layout, and a round trip that must return every
 * number unchanged.
 */
#include "editor/json/JsonText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace
{
using velto::JsonText;

// Builds an object whose keys keep the order of the list.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    // The var takes shared ownership of the raw pointer, so nothing has to delete it.
    return juce::var (o);
}

struct Case
{
    const char* what;
    juce::var value;
    const char* text;
};

TEST (JsonText, SpellsEachKindOfValueAsJsonDoes)
{
    // Builds text from code points, because a plain char literal given to juce::String should hold
    // ASCII only.
    const auto chars = [] (std::initializer_list<juce::juce_wchar> list)
    {
        juce::String s;

        for (auto c : list)
            s += juce::String::charToString (c);

        return s;
    };

    // A character beyond 16 bits becomes a surrogate pair: 0x1f600 - 0x10000 = 0xf600, whose upper
    // ten bits give d83d and lower ten de00. Whole doubles keep ".0", so 48000.0 does not turn
    // into an integer, and infinities, NaN, void and undefined all become null.
    const Case cases[] = {
        {"plain text", "abc", R"("abc")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"the usual escapes", "\b\f\t\r\n", R"("\b\f\t\r\n")"},
        {"other control characters", chars ({7, 1, 0x1f, 0x7f}), R"("\u0007\u0001\u001f\u007f")"},
        {"outside ASCII", chars ({0xe9, 0x4e2d, 0x2028}), R"("\u00e9\u4e2d\u2028")"},
        {"outside the basic plane", chars ({0x1f600}), R"("\ud83d\ude00")"},
        {"booleans", juce::Array<juce::var>{true, false}, "[true, false]"},
        {"whole numbers", juce::Array<juce::var>{0, -7, (juce::int64)1 << 40}, "[0, -7, 1099511627776]"},
        {"real numbers", juce::Array<juce::var>{-0.5, 0.1, 1.0e-7, 2.5e300}, "[-0.5, 0.1, 1e-07, 2.5e+300]"},
        {"whole real numbers stay real", juce::Array<juce::var>{48000.0, -100.0, 0.0},
         "[48000.0, -100.0, 0.0]"},
        {"no spelling in JSON",
         juce::Array<juce::var>{std::numeric_limits<double>::infinity(), std::nan (""), juce::var(),
                                juce::var::undefined()},
         "[null, null, null, null]"},
        {"empty containers", juce::Array<juce::var>{juce::Array<juce::var>{}, object ({})}, "[[], {}]"},
        {"nested, keys in order",
         object ({{"z", juce::Array<juce::var>{1, 2.5}}, {"a", object ({{"b\"", true}})}}),
         R"({"z": [1, 2.5], "a": {"b\"": true}})"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (JsonText::write (c.value), c.text) << c.what;
}

TEST (JsonText, LaysOutWhatTheFrameworkWritesTheSameWay)
{
    // Without real numbers, whose digits differ, the text is the framework's own.
    const auto value =
        object ({{"id", "band1_freq"},
                 {"list", juce::Array<juce::var>{1, "two", false, juce::var()}},
                 {"inner", object ({{"x", -3}, {"text", juce::String::fromUTF8 ("\xe4\xb8\xad")}})}});

    EXPECT_EQ (juce::String (JsonText::write (value)), juce::JSON::toString (value, true));
}

TEST (JsonText, EveryNumberReadsBackAsTheSameDouble)
{
    // Spectra and meters are single-precision values widened to doubles: the page must get
    // exactly those, not the nearest short decimal.
    juce::Array<juce::var> values;
    // A fixed seed, so a failure can be repeated.
    juce::Random random (7);

    for (int i = 0; i < 2000; ++i)
    {
        // The upper end of the range is excluded, so the exponents run from -8 to 7.
        const auto f = (random.nextFloat() - 0.5f) * std::pow (10.0f, (float)random.nextInt ({-8, 8}));
        values.add (static_cast<double> (f));
        values.add (random.nextDouble() * 1.0e6 - 5.0e5);
    }

    values.add (-150.0);
    // The smallest and largest positive doubles cover both ends of the exponent range.
    values.add (std::numeric_limits<double>::denorm_min());
    values.add (std::numeric_limits<double>::max());

    // Read with an exact reader, as JSON.parse reads (the framework's own parser rounds).
    const auto text = JsonText::write (values);
    // The loop skips the first and last characters unseen, so they must be the brackets.
    ASSERT_TRUE (text.front() == '[' && text.back() == ']');
    std::vector<double> parsed;

    // Each turn reads one number and then the separator before the next. A null or any other text
    // that is no number stops the test at from_chars.
    for (const char *p = text.data() + 1, *end = text.data() + text.size() - 1; p < end;)
    {
        double d = 0.0;
        const auto result = std::from_chars (p, end, d);
        ASSERT_EQ (result.ec, std::errc()) << std::string (p, end).substr (0, 40);
        parsed.push_back (d);
        p = result.ptr;

        if (p < end)
        {
            ASSERT_EQ (std::string_view (p, 2), ", ");
            p += 2;
        }
    }

    ASSERT_EQ ((int)parsed.size(), values.size());

    // Compared exactly, as a tolerance would hide a lost last digit.
    for (int i = 0; i < values.size(); ++i)
        ASSERT_EQ (parsed[(size_t)i], static_cast<double> (values[i])) << "at " << i;
}
} // namespace
