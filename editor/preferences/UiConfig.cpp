/*
 * Carries the interface settings between stored JSON text and the object the editor works on.
 * Reading tests the size before the text reaches the parser, and falls back to an empty object so
 * that callers can set members at once.
 */
#include "editor/preferences/UiConfig.h"

#include "editor/json/BoundedJson.h"
#include "editor/protocol/ProtocolValues.h"
#include "processor/PluginState.h"

namespace velto
{
juce::var parseUiConfigJson (const juce::String& text)
{
    return parseBoundedJson (text, maxUiConfigDepth);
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

    // A missing member reads as void here and so ends at the default below.
    const auto value = uiConfig.getDynamicObject()->getProperty (key);

    if (isFiniteNumber (value) &&
        std::find (allowed.begin(), allowed.end(), static_cast<double> (value)) != allowed.end())
        return;

    uiConfig.getDynamicObject()->setProperty (key, defaultValue);
}

void storeUiConfig (juce::ValueTree& state, const UiConfig& uiConfig)
{
    // Real numbers are written with up to 15 decimal places.
    if (state.isValid())
        state.setProperty (uiWebConfigProperty, juce::JSON::toString (uiConfig, true, 15), nullptr);
}
} // namespace velto
