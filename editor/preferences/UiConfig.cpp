#include "editor/preferences/UiConfig.h"

#include "editor/protocol/ProtocolValues.h"
#include "processor/PluginState.h"

namespace velto
{
namespace
{
// Brackets and digits inside strings are text, not nesting or numbers.
bool isRefusedJson (const juce::String& text)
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
            // The framework's parser reads a number's whole part into a 64-bit integer with
            // no overflow check, so 19 digits or more are undefined behaviour there.
            if (!inFraction && ++digits > maxUiConfigIntegerDigits)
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
            if (++depth > maxUiConfigDepth)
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

juce::var parseUiConfigJson (const juce::String& text)
{
    return isRefusedJson (text) ? juce::var() : juce::JSON::parse (text);
}

UiConfig parseStoredUiConfig (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() <= static_cast<size_t> (maxUiConfigBytes))
        if (auto parsed = parseUiConfigJson (text); isObject (parsed))
            return parsed;

    return makeEmptyObject();
}

void normaliseUiChoice (UiConfig& uiConfig, const juce::Identifier& key,
                        std::initializer_list<double> allowed, double defaultValue)
{
    if (!isObject (uiConfig))
        return;

    const auto value = uiConfig.getDynamicObject()->getProperty (key);

    if (isFiniteNumber (value) &&
        std::find (allowed.begin(), allowed.end(), static_cast<double> (value)) != allowed.end())
        return;

    uiConfig.getDynamicObject()->setProperty (key, defaultValue);
}

void storeUiConfig (juce::ValueTree& state, const UiConfig& uiConfig)
{
    if (state.isValid())
        state.setProperty (uiWebConfigProperty, juce::JSON::toString (uiConfig, true, 15), nullptr);
}
} // namespace velto
