#pragma once

#include "editor/frame/EditorFrameBuilder.h"
#include "editor/protocol/CommandDispatcher.h"
#include "editor/protocol/ProtocolValues.h"
#include "editor/protocol/UiParameterWriter.h"
#include "editor/state/EditorSession.h"
#include "editor/state/EditorStateBuilder.h"
#include "processor/VeltoLmAudioProcessor.h"
#include "tests/editor/EditorTestEnvironment.h"

#include <gtest/gtest.h>

namespace velto::test
{
/** The command dispatcher over a real processor, with a window that records what the
    commands asked of it and a clock the test moves. */
class DispatcherHarness : public ::testing::Test, private CommandDispatcher::Window
{
protected:
    DispatcherHarness()
    {
        session.clock = [this] { return clockMs; };
        session.uiConfig =
            juce::JSON::parse (R"({"language":"en","scale":1.0,"spectrum":true,"theme":"light"})");
        session.baseline = makeBaselineSnapshot (processor);
        processor.addListener (&gestures);
    }

    ~DispatcherHarness() override { processor.removeListener (&gestures); }

    /** One call as the page makes it: the command and the data as JSON text. */
    juce::var call (const juce::String& command, const juce::String& dataJson = "{}")
    {
        return dispatcher.handleCall ({command, juce::JSON::parse (dataJson)});
    }

    juce::var callWith (const juce::var& data, const juce::String& command)
    {
        return dispatcher.handleCall ({command, data});
    }

    static std::string errorOf (const juce::var& reply) { return getProperty (reply, "error").toString().toStdString(); }

    float value (const juce::String& id)
    {
        return processor.valueTreeState.getRawParameterValue (id)->load();
    }

    void setValue (const juce::String& id, float realValue)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    static juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;

        if (auto* o = object.getDynamicObject())
            for (const auto& property : o->getProperties())
                keys.add (property.name.toString());

        return keys;
    }

    ScopedEditorEnvironment environment;
    VeltoLmAudioProcessor processor;
    EditorSession session{processor};
    UiParameterWriter writer{processor};
    EditorFrameBuilder frames{processor};
    CommandDispatcher dispatcher{session, writer, *this};
    GestureCounter gestures;

    double clockMs = 5000.0;
    bool saveSucceeds = true;
    int saves = 0;
    int stores = 0;
    std::vector<double> scales;

private:
    juce::var makeFrame (bool full) override { return frames.makeFrame (full, session.uiConfig, clockMs); }
    void applyScale (double scale) override { scales.push_back (scale); }
    bool saveUiPreferences() override
    {
        ++saves;
        return saveSucceeds;
    }
    void storeUiConfig() override { ++stores; }
    void repaintBackground() override {}
};
} // namespace velto::test
