#pragma once

#include "editor/protocol/ProtocolValues.h"
#include "editor/state/EditorStateBuilder.h"
#include "tests/editor/EditorHarness.h"

namespace velto::test
{
/** The command dispatcher of a real editor over a real processor, reached through the
    headless web view as the page reaches it. */
class DispatcherHarness : public EditorHarness
{
protected:
    DispatcherHarness() { processor.addListener (&gestures); }
    ~DispatcherHarness() override { processor.removeListener (&gestures); }

    /** Data the page's JSON cannot carry (NaN, infinities) goes straight to the dispatcher. */
    juce::var callWith (const juce::var& data, const juce::String& command)
    {
        return editor->handleNativeRequest (command, data);
    }

    float value (const juce::String& id)
    {
        return processor.valueTreeState.getRawParameterValue (id)->load();
    }

    const std::set<juce::String>& openGestures() const { return editor->getOpenGestureIds(); }

    static juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;

        if (auto* o = object.getDynamicObject())
            for (const auto& property : o->getProperties())
                keys.add (property.name.toString());

        return keys;
    }

    EditorSession& session = openedSession();
    GestureCounter gestures;

private:
    EditorSession& openedSession()
    {
        open();
        return editor->getSession();
    }
};
} // namespace velto::test
