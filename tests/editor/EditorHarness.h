#pragma once

#include "editor/VeltoEqWebEditor.h"
#include "editor/protocol/ProtocolValues.h"
#include "editor/webview/HeadlessWebViewBackend.h"
#include "processor/VeltoLmAudioProcessor.h"
#include "tests/editor/EditorTestEnvironment.h"

#include <gtest/gtest.h>

namespace velto::test
{
/** A real processor and its real editor, whose web view is the headless back end: calls go
    in as the JSON the page's bridge posts, and come back as the events the page receives. */
class EditorHarness : public ::testing::Test
{
protected:
    ~EditorHarness() override { editor.reset(); }

    void open()
    {
        editor = std::make_unique<VeltoEqWebEditor> (processor);
        editor->getSession().clock = [this] { return clockMs; };
    }

    void close() { editor.reset(); }

    HeadlessWebViewBackend& backend()
    {
        return dynamic_cast<HeadlessWebViewBackend&> (editor->getBrowser().getBackend());
    }

    /** One call of "velto" as the page posts it; the completion's result, or void when none came. */
    juce::var callRaw (const juce::String& paramsJson)
    {
        const auto id = ++lastResultId;
        backend().postFromPage (R"({"eventId":"__juce__invoke","payload":{"name":"velto","params":)" +
                                paramsJson + R"(,"resultId":)" + juce::String (id) + "}}");

        for (const auto& event : backend().getEvents ("__juce__complete"))
            if (static_cast<int> (getProperty (event.payload, "promiseId")) == id)
                return getProperty (event.payload, "result");

        return {};
    }

    juce::var call (const juce::String& command, const juce::String& dataJson = "{}")
    {
        return callRaw ("[" + juce::JSON::toString (command) + "," + dataJson + "]");
    }

    std::vector<HeadlessWebViewBackend::Event> frames() { return backend().getEvents ("veltoFrame"); }

    static std::string errorOf (const juce::var& reply)
    {
        return getProperty (reply, "error").toString().toStdString();
    }

    void setValue (const juce::String& id, float realValue)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    juce::var uiConfig() { return editor->getUiConfig(); }

    void writePreferencesFile (const juce::String& json)
    {
        environment.getPreferencesFolder().createDirectory();
        environment.getPreferencesFile().replaceWithText (json);
    }

    void storeStateConfig (const juce::String& json)
    {
        processor.valueTreeState.state.setProperty ("ui_web_config", json, nullptr);
    }

    ScopedEditorEnvironment environment;
    WebViewBackend::ScopedFactory headless{HeadlessWebViewBackend::makeFactory()};
    VeltoLmAudioProcessor processor;
    std::unique_ptr<VeltoEqWebEditor> editor;
    double clockMs = 20000.0;
    int lastResultId = 0;
};
} // namespace velto::test
