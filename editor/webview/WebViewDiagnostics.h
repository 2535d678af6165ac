#pragma once

#include <juce_core/juce_core.h>

namespace velto
{

/**
    Counts of what crossed the bridge and of the helper processes, kept for the whole module.
    A host-level test reads them through the exported function velto_webview_diagnostics,
    since it cannot reach the editor inside the module. Only names and counts, no data.
*/
struct WebViewDiagnostics
{
    /** A message from the page; a native call is counted under "name:first-argument". */
    static void recordPageMessage (const juce::String& eventId, const juce::var& payload);
    static void recordEventToPage (const juce::String& eventId);
    static void recordHelperStarted (int processId);
    static void recordHelperEnded (int processId);
    /** How the last reaped helper ended ("exit 0", "signal 9"). */
    static void recordHelperExit (const juce::String& how);
    /** A helper that did not leave when its socket closed. */
    static void recordHelperKilled();
    static void recordFailure (const juce::String& reason);

    /** Everything recorded, as JSON text. */
    static juce::String toJson();
};

} // namespace velto
