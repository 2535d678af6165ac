#include "editor/webview/BridgeScript.h"

#include "editor/webview/BridgeScriptData.h"

namespace velto
{

namespace
{
// The framework writes U+0007 as \a, which JSON.parse refuses: spell it \u0007.
juce::String repairEscapes (const juce::String& json)
{
    if (!json.contains ("\\a"))
        return json;

    juce::String result;
    result.preallocateBytes (json.getNumBytesAsUTF8() + 16);

    for (auto p = json.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c != '\\' || p.isEmpty())
        {
            result += juce::String::charToString (c);
            continue;
        }

        const auto escaped = p.getAndAdvance();

        if (escaped == 'a')
            result += "\\u0007";
        else
            result << "\\" << juce::String::charToString (escaped);
    }

    return result;
}

// A JavaScript literal of any text (the framework escapes everything outside ASCII).
juce::String quoted (const juce::String& text)
{
    return repairEscapes (juce::JSON::toString (juce::var (text), true));
}
} // namespace

juce::String BridgeScript::toJson (const juce::var& value)
{
    return repairEscapes (juce::JSON::toString (value, true));
}

juce::String BridgeScript::getBridgeText()
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (veltoBridgeScript), veltoBridgeScript_size);
}

juce::String BridgeScript::makeUserScript (const juce::var& initialisationData)
{
    // Parsed from JSON text so no value can turn into script.
    const auto json = toJson (initialisationData);
    return "window.__JUCE__ = { initialisationData: JSON.parse(" + quoted (json) + ") };\n" + getBridgeText();
}

juce::String BridgeScript::makeEmitScript (const juce::String& eventId, const juce::String& payloadJson)
{
    return "window.__JUCE__ && window.__JUCE__.backend && window.__JUCE__.backend.emitByBackend(" +
           quoted (eventId) + ", " + quoted (payloadJson) + ");";
}

} // namespace velto
