/*
 * Ties the session to one processor and installs the default clock.
 */
#include "editor/state/EditorSession.h"

namespace velto
{
EditorSession::EditorSession (VeltoLmAudioProcessor& processorToEdit)
    : processor (processorToEdit), clock ([] { return juce::Time::getMillisecondCounterHiRes(); })
{
}
} // namespace velto
