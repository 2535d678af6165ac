#include "editor/json/BoundedJson.h"

#include <string_view>

namespace velto
{
namespace
{
// Brackets and digits inside strings are text, not nesting or numbers. Read byte by byte:
// every character that matters is ASCII, and stepping by characters runs past the end of
// text that is not valid UTF-8.
bool isRefused (std::string_view text, int maxDepth)
{
    auto depth = 0;
    auto inString = false;
    auto escaped = false;
    auto digits = 0;
    auto inFraction = false;

    for (const auto c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;

            continue;
        }

        if (c >= '0' && c <= '9')
        {
            if (!inFraction && ++digits > maxJsonIntegerDigits)
                return true;

            continue;
        }

        inFraction = c == '.';
        digits = 0;

        if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return true;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return false;
}
} // namespace

juce::var parseBoundedJson (const juce::String& text, int maxDepth)
{
    const std::string_view bytes (text.toRawUTF8());

    // The framework's parser steps by characters too, so it would read past the end of text
    // that is not valid UTF-8.
    if (!juce::CharPointer_UTF8::isValidString (bytes.data(), static_cast<int> (bytes.size())) ||
        isRefused (bytes, maxDepth))
        return {};

    return juce::JSON::parse (text);
}
} // namespace velto
