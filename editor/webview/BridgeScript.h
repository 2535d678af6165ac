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

    /** A script delivering one event to the page's listeners. */
    static juce::String makeEmitScript (const juce::String& eventId, const juce::String& payloadJson);
};

} // namespace velto
