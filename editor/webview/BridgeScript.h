#pragma once

#include <juce_core/juce_core.h>

namespace velto
{

/** The page-side bridge `window.__JUCE__`, as every back end injects it. */
struct BridgeScript
{
    /** The bridge's own text (the file juce-bridge.js). */
    static juce::String getBridgeText();

    /** The whole user script: the initialisation data, then the bridge. */
    static juce::String makeUserScript (const juce::var& initialisationData);

    /** JSON text that the page's JSON.parse accepts. */
    static juce::String toJson (const juce::var& value);
};

} // namespace velto
