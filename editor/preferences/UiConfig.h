#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace velto
{
/** The editor's interface settings: one JSON object, members in the order first set. */
using UiConfig = juce::var;

/** Texts longer than this are never parsed, in the state or in the preferences file: the
    settings are a few hundred bytes, and deep nesting would cost the parser its stack. */
constexpr int maxUiConfigBytes = 32768;

/** Arrays and objects nested deeper than this are never parsed either: the framework's parser
    recurses once per level, and a file of brackets within the size limit would still need
    megabytes of stack. */
constexpr int maxUiConfigDepth = 64;

/** The JSON value of stored text; void when it nests deeper than maxUiConfigDepth or holds an
    integer longer than maxJsonIntegerDigits. */
juce::var parseUiConfigJson (const juce::String& text);

/** The settings stored in the plug-in state's "ui_web_config": always an object, an empty one
    when the text is too long, not JSON or not an object. */
UiConfig parseStoredUiConfig (const juce::String& text);

/** Keeps a member that is a finite number equal to one of the allowed values; anything else,
    a missing member included, becomes the default as a real number. */
void normaliseUiChoice (UiConfig& uiConfig, const juce::Identifier& key,
                        std::initializer_list<double> allowed, double defaultValue);

/** Writes the settings as single-line JSON into the state's "ui_web_config", outside the undo
    history; listeners hear of it only when the text changed. */
void storeUiConfig (juce::ValueTree& state, const UiConfig& uiConfig);
} // namespace velto
