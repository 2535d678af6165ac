// Messages from the page: each line of the input is the JSON text the page's bridge posts
// (an event, a call of the native function "velto" among them), handed to the real web-view
// component through its headless back end, whose native function is the real command
// dispatcher of a fresh editor session over a real processor. The replies go back through the
// bridge's own encoding. The user's music folder and the preferences folder are folders of the
// fuzzer's own.
#include "editor/frame/EditorFrameBuilder.h"
#include "editor/preferences/UiPreferencesStore.h"
#include "editor/protocol/CommandDispatcher.h"
#include "editor/protocol/UiParameterWriter.h"
#include "editor/state/EditorSession.h"
#include "editor/state/EditorStateBuilder.h"
#include "editor/webview/HeadlessWebViewBackend.h"
#include "editor/webview/WebBrowserComponent.h"
#include "processor/PluginState.h"
#include "processor/UserPresets.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <string_view>

namespace
{
using namespace velto::fuzz;

constexpr size_t maxMessagesPerInput = 48;

/** The editor window around the dispatcher, doing what the real one does short of the view. */
class PageWindow : public velto::CommandDispatcher::Window
{
public:
    PageWindow (VeltoLmAudioProcessor& processorToEdit, velto::EditorSession& sessionToUse)
        : processor (processorToEdit), session (sessionToUse), frames (processorToEdit)
    {
    }

    juce::var makeFrame (bool full) override
    {
        return frames.makeFrame (full, session.uiConfig, session.now());
    }

    void applyScale (double scale) override
    {
        // The window follows later, from the message queue.
        velto::setObjectProperty (session.uiConfig, "scale", scale);
    }

    bool saveUiPreferences() override { return preferences.save (session.uiConfig); }

    void storeUiConfig() override { velto::storeUiConfig (processor.valueTreeState.state, session.uiConfig); }

    void repaintBackground() override {}

    velto::UiPreferencesStore preferences{"Velto EQ", juce::File()};

private:
    VeltoLmAudioProcessor& processor;
    velto::EditorSession& session;
    velto::EditorFrameBuilder frames;
};

class PageTarget
{
public:
    PageTarget()
    {
        // The component's back end is the headless one, as in the editor's own tests.
        static const velto::WebViewBackend::ScopedFactory factory{
            velto::HeadlessWebViewBackend::makeFactory()};

        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        setenv ("VELTO_TEST_PREFERENCES_DIR", preferencesFolder.getFullPathName().toRawUTF8(), 1);

        // A preset of the user's own that "loadPreset" can find.
        home.createDirectory();
        velto::saveUserPreset ("Mine", fixture.processor.valueTreeState);
        presetFolder.getChildFile ("Mine.eqpreset").loadFileAsData (userPreset);
    }

    void run (const uint8_t* data, size_t size)
    {
        sandbox.clear();
        presetFolder.createDirectory();
        presetFolder.getChildFile ("Mine.eqpreset")
            .replaceWithData (userPreset.getData(), userPreset.getSize());

        auto& processor = fixture.processor;
        fixture.reset();

        {
            // Built as the editor builds them when it opens.
            velto::EditorSession session (processor);
            session.clock = [] { return 20000.0; };
            PageWindow window (processor, session);
            velto::UiParameterWriter writer (processor);
            velto::CommandDispatcher dispatcher (session, writer, window);

            session.uiConfig = window.preferences.load (makeEditorSettings());
            velto::setObjectProperty (session.uiConfig, "spectrumGrab", false);
            session.baseline = velto::makeBaselineSnapshot (processor);
            window.storeUiConfig();

            const auto options =
                velto::WebBrowserComponent::Options{}.withNativeIntegrationEnabled().withNativeFunction (
                    "velto", [&] (const juce::Array<juce::var>& arguments,
                                  velto::WebBrowserComponent::NativeFunctionCompletion completion)
                    { completion (dispatcher.handleCall (arguments)); });
            velto::WebBrowserComponent browser (options);
            auto& page = dynamic_cast<velto::HeadlessWebViewBackend&> (browser.getBackend());

            // Split on the bytes, then made text as the helper's back end makes each message:
            // the framework's own line splitting steps by characters and would run past the end
            // of bytes that are not valid UTF-8.
            const std::string_view bytes (reinterpret_cast<const char*> (data),
                                          std::min<size_t> (size, 1 << 20));

            for (size_t start = 0, message = 0; start <= bytes.size() && message < maxMessagesPerInput;
                 ++message)
            {
                const auto end = std::min (bytes.find ('\n', start), bytes.size());
                page.postFromPage (
                    juce::String::fromUTF8 (bytes.data() + start, static_cast<int> (end - start)));
                fixture.checkParameters ("a message from the page");
                start = end + 1;
            }

            juce::JSON::toString (window.makeFrame (false), true);
            juce::JSON::toString (velto::makeState (session), true);

            // What the editor does when it closes.
            processor.engine.auditionBand.exchange (-1);
            writer.endAllGestures();
        }

        fixture.checkParameters ("the editor closed");

        sandbox.checkFiles (
            [this] (const juce::File& file)
            {
                const auto parent = file.getParentDirectory();
                return (parent == presetFolder && file.hasFileExtension ("eqpreset")) ||
                       (parent == preferencesFolder &&
                        (file.getFileName() == "Velto EQ.json" ||
                         file.getFileName() == "VeltoUiPreferences-Velto EQ.lock"));
            });

        drainMessages();
    }

private:
    Sandbox sandbox;
    const juce::File home = sandbox.root.getChildFile ("home");
    const juce::File presetFolder = home.getChildFile ("Music/Velto EQ/Presets");
    const juce::File preferencesFolder = sandbox.root.getChildFile ("preferences");
    ProcessorFixture fixture;
    juce::MemoryBlock userPreset;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ensureMessageThread();
    static PageTarget target;
    target.run (data, size);
    return 0;
}
