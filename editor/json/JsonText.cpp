/*
 * Turns a value into JSON text by walking it recursively: write starts an empty string, and append
 * picks the spelling for the value's kind and calls itself for the items of arrays and objects.
 * Each helper only adds to the end of the one string passed along, so nested text is never built
 * apart and copied in. The result is plain ASCII, since other characters leave as escapes. The
 * depth of recursion is the depth of the value.
 */
#include "editor/json/JsonText.h"

#include <charconv>
#include <cmath>

namespace velto
{
namespace
{
void appendEscape (std::string& out, juce::uint32 unit)
{
    constexpr const char* hex = "0123456789abcdef";
    const char text[] = {
        '\\', 'u', hex[(unit >> 12) & 0xf], hex[(unit >> 8) & 0xf], hex[(unit >> 4) & 0xf], hex[unit & 0xf]};
    // The array has no terminating zero, so its size is exactly the six characters.
    out.append (text, sizeof (text));
}

void appendString (std::string& out, const juce::String& text)
{
    out += '"';

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = static_cast<juce::uint32> (p.getAndAdvance());

        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (c >= 32 && c < 127)
                out += static_cast<char> (c);
            else if (c > 0xffff)
            {
                // Outside the basic plane: the two halves of its UTF-16 pair.
                const auto v = c - 0x10000;
                // For U+1F600, v is 0xf600: the high half is 0xd800 + 0x3d = 0xd83d and the low
                // half 0xdc00 + 0x200 = 0xde00.
                appendEscape (out, 0xd800 + (v >> 10));
                appendEscape (out, 0xdc00 + (v & 0x3ff));
            }
            else
                appendEscape (out, c);
        }
    }

    out += '"';
}

void appendDouble (std::string& out, double value)
{
    if (!std::isfinite (value))
    {
        out += "null";
        return;
    }

    // The shortest exact form of a double takes at most 24 characters, so the conversion cannot
    // run out of room and its error code is not tested.
    char text[32];
    const auto result = std::to_chars (text, text + sizeof (text), value);
    // 12.0 arrives here as "12" and gains ".0" below; 1e+30 has an exponent already and stays as
    // it is.
    const std::string_view digits (text, static_cast<size_t> (result.ptr - text));
    out += digits;

    // A whole number stays a real number when read back, as the framework writes it.
    if (digits.find_first_of (".e") == std::string_view::npos)
        out += ".0";
}

template <typename Integer>
void appendInteger (std::string& out, Integer value)
{
    // The longest 64-bit integer takes 20 characters, sign included.
    char text[24];
    const auto result = std::to_chars (text, text + sizeof (text), value);
    out.append (text, static_cast<size_t> (result.ptr - text));
}
} // namespace

std::string JsonText::write (const juce::var& value)
{
    std::string out;
    append (out, value);
    return out;
}

void JsonText::append (std::string& out, const juce::var& value)
{
    if (value.isString())
        appendString (out, value.toString());
    else if (value.isBool())
        out += static_cast<bool> (value) ? "true" : "false";
    else if (value.isInt())
        appendInteger (out, static_cast<int> (value));
    else if (value.isInt64())
        appendInteger (out, static_cast<juce::int64> (value));
    else if (value.isDouble())
        appendDouble (out, static_cast<double> (value));
    else if (const auto* array = value.getArray())
    {
        out += '[';

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ", ";

            append (out, array->getReference (i));
        }

        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        out += '{';

        for (int i = 0; i < properties.size(); ++i)
        {
            if (i > 0)
                out += ", ";

            // Names are escaped like any other string, so a quote in a key cannot end it early.
            appendString (out, properties.getName (i).toString());
            out += ": ";
            append (out, properties.getValueAt (i));
        }

        out += '}';
    }
    else
        out += "null";
}
} // namespace velto
