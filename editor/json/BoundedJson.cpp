#include "editor/json/BoundedJson.h"

namespace velto
{
namespace
{
// Brackets and digits inside strings are text, not nesting or numbers.
bool isRefused (const juce::String& text, int maxDepth)
{
    auto depth = 0;
    auto inString = false;
    auto escaped = false;
    auto digits = 0;
    auto inFraction = false;

    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;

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

        if (juce::CharacterFunctions::isDigit (c))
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
    return isRefused (text, maxDepth) ? juce::var() : juce::JSON::parse (text);
}
} // namespace velto
