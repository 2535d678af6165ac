#include "editor/webview/BridgeScript.h"

#include "editor/json/JsonText.h"
#include "editor/webview/BridgeScriptData.h"

namespace velto
{

namespace
{
// A JavaScript literal of any text: JSON's spelling, with everything outside ASCII escaped.
juce::String quoted (const juce::String& text)
{
    return BridgeScript::toJson (juce::var (text));
}
} // namespace

juce::String BridgeScript::toJson (const juce::var& value)
{
    const auto json = JsonText::write (value);
    return juce::String::fromUTF8 (json.data(), static_cast<int> (json.size()));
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

} // namespace velto
