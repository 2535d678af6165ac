/*
 * Runs a real editor from opening to closing and checks what it stores, how it sizes itself and
 * what it sends to the page. Settings exist in three places that the tests compare: the live UI
 * config, the "ui_web_config" property of the processor state, and the preferences file. Stored
 * settings have to be in place before open(), and behaviour that waits for the page needs an
 * "initialize" call first. Time is the harness's clockMs and ticks are direct calls to
 * timerCallback(), so delays and deadlines can be checked to the exact millisecond.
 */
#include "tests/editor/EditorHarness.h"

#include "editor/preferences/PreferencesFileLock.h"
#include "editor/preferences/UiPreferencesStore.h"
#include "processor/ParameterIds.h"

namespace velto::test
{
namespace
{
using EditorLifecycle = EditorHarness;

// Joins the keys in the order they were set, so one comparison pins both names and order; an empty
// object gives an empty string. The argument must be an object.
juce::String keysOf (const juce::var& object)
{
    juce::StringArray keys;
    for (const auto& property : object.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    return keys.joinIntoString (",");
}
} // namespace

TEST_F (EditorLifecycle, OpensWithTheDefaultsWhenNothingIsStored)
{
    // Both are set before open() to show what it reads and what it writes: the theme parameter at
    // 1 yields "dark", and the analyser's resolution moves from 0 to the default of 2.
    setValue ("theme", 1.0f);
    processor.engine.analyser.resolution.store (0);
    open();

    EXPECT_EQ (
        juce::JSON::toString (uiConfig(), true),
        R"({"language": "en", "scale": 1.0, "tips": "follow", "spectrum": true, "range": 12, "outputLink": true, )"
        R"("spectrumPost": true, "spectrumPre": false, "spectrumGrab": false, "pianoRoll": false, "spectrumRange": 90.0, )"
        R"("spectrumResolution": 2.0, "spectrumSpeed": 1.0, "spectrumTilt": 0.0, "theme": "dark"})");
    EXPECT_EQ (editor->getWidth(), 1100);
    EXPECT_EQ (editor->getHeight(), 750);
    EXPECT_EQ (processor.engine.analyser.resolution.load(), 2);

    // Written into the state at once; the preferences file only on a save.
    EXPECT_EQ (processor.valueTreeState.state["ui_web_config"].toString(),
               juce::JSON::toString (uiConfig(), true));
    EXPECT_FALSE (environment.getPreferencesFile().exists());

    // The pages load from the resource-provider root.
    EXPECT_EQ (backend().getLoadRequests(), juce::StringArray ("juce://juce.backend/"));
    EXPECT_EQ (processor.getActiveEditor(), nullptr); // the host wrapper registers it, not the editor
}

TEST_F (EditorLifecycle, StoredSettingsAreCompletedAndTheFileLaidOver)
{
    struct Case
    {
        // Text of the stored state property.
        const char* state;
        // Text of the preferences file; empty means that there is no file.
        const char* file;
        const char* key;
        // The value as JSON text, so strings carry their quotes, and a parsed 1 stays distinct
        // from a default 2.0.
        const char* expected;
    };

    for (const auto& c : {
             // A value that is not accepted falls back to its default: tips "on" becomes "follow",
             // resolution 5 becomes 2.0. Where both sources hold a usable value, the file wins.
             // State text that is not a JSON object counts as nothing stored. Two keys stand
             // apart: spectrumGrab opens as false even when both sources say true, and theme
             // follows the parameter, left at its default here, rather than the stored "dark".
             Case{R"({"tips":"on"})", "", "tips", R"("follow")"},
             Case{R"({"tips":"zh"})", "", "tips", R"("zh")"},
             Case{R"({"spectrumPost":"yes"})", "", "spectrumPost", "true"},
             Case{R"({"spectrumGrab":true})", R"({"spectrumGrab":true})", "spectrumGrab", "false"},
             Case{R"({"spectrumResolution":5})", "", "spectrumResolution", "2.0"},
             Case{R"({"spectrumResolution":3})", R"({"spectrumResolution":1})", "spectrumResolution", "1"},
             Case{R"({"range":"wide"})", "", "range", R"("wide")"},
             Case{R"([1,2])", "", "language", R"("en")"},
             Case{"not json", R"({"language":"zh","tips":"on"})", "language", R"("zh")"},
             Case{"", R"({"tips":"on"})", "tips", R"("follow")"},
             Case{"", R"({"spectrumTilt":2.5})", "spectrumTilt", "2.5"},
             Case{R"({"theme":"dark"})", "", "theme", R"("light")"},
         })
    {
        // The processor lives through all rounds and opening writes the completed config into its
        // state, so both sources have to be reset each time, even when the new text is empty.
        storeStateConfig (c.state);
        environment.getPreferencesFile().deleteFile();

        if (juce::String (c.file).isNotEmpty())
            writePreferencesFile (c.file);

        open();
        EXPECT_EQ (juce::JSON::toString (uiConfig()[c.key], true), c.expected) << c.state << " " << c.file;
        close();
    }

    // The analyser runs at the project's resolution, whatever the file says.
    storeStateConfig (R"({"spectrumResolution":3})");
    // The table above has the same pair, where the config shows the file's 1.
    writePreferencesFile (R"({"spectrumResolution":1})");
    open();
    EXPECT_EQ (processor.engine.analyser.resolution.load(), 3);
}

TEST_F (EditorLifecycle, AnOversizedStoredConfigIsNotParsed)
{
    // Deep nesting would cost the parser its stack; a long text is never parsed.
    storeStateConfig (juce::String::repeatedString ("[", 200000));
    open();
    EXPECT_EQ (uiConfig()["language"].toString(), "en");
    close();

    // Valid JSON this time, 24 + 32768 + 2 = 32794 bytes long, so the fallback to "en" can only
    // come from its length.
    auto padded =
        juce::String (R"({"language":"zh","pad":")") + juce::String::repeatedString ("x", 32768) + "\"}";
    storeStateConfig (padded);
    open();
    EXPECT_EQ (uiConfig()["language"].toString(), "en");
    close();

    padded = juce::String (R"({"language":"zh","pad":")");
    // Fills up to the limit exactly: 24 characters of prefix, 32742 of padding and 2 to close make
    // 32768, the longest text still parsed.
    padded += juce::String::repeatedString ("x", 32768 - padded.length() - 2) + "\"}";
    ASSERT_EQ (padded.getNumBytesAsUTF8(), 32768u);
    storeStateConfig (padded);
    open();
    EXPECT_EQ (uiConfig()["language"].toString(), "zh");
}

// The window is 1100 x 750 at scale 1, and the stored scale is limited to 0.85 to 1.5 before it is
// applied.
TEST_F (EditorLifecycle, TheStoredScaleSizesTheWindow)
{
    struct Case
    {
        const char* config;
        int width, height;
        double scale;
    };

    // Halves round to the even pixel: 750 * 0.85 = 637.5 gives 638, and 750 * 1.15 = 862.5 gives
    // 862. The expected scale in each row is the smaller of width / 1100 and height / 750, which
    // is why 1.15 comes back as 862 / 750. A scale given as text is ignored.
    for (const auto& c : {Case{R"({"scale":2.0})", 1650, 1125, 1.5}, Case{R"({"scale":0.5})", 935, 638, 0.85},
                          Case{R"({"scale":1.15})", 1265, 862, 862.0 / 750.0},
                          Case{R"({"scale":"1.2"})", 1100, 750, 1.0}, Case{R"({"scale":1})", 1100, 750, 1.0}})
    {
        storeStateConfig (c.config);
        open();
        EXPECT_EQ (editor->getWidth(), c.width) << c.config;
        EXPECT_EQ (editor->getHeight(), c.height) << c.config;
        EXPECT_DOUBLE_EQ (static_cast<double> (uiConfig()["scale"]), c.scale) << c.config;
        EXPECT_EQ (editor->getBrowser().getBounds(), editor->getLocalBounds());
        close();
    }
}

TEST_F (EditorLifecycle, HostResizesAreStoredOnlyOnceThePageIsReadyAndSavedLater)
{
    open();
    // Before "initialize" the window changes size, but the config keeps its scale and no save is
    // scheduled; a due time of 0 means none.
    editor->setSize (1200, 900);
    EXPECT_DOUBLE_EQ (static_cast<double> (uiConfig()["scale"]), 1.0);
    EXPECT_EQ (editor->getUiSaveDue(), 0.0);

    call ("initialize");
    // Goes back first, because setting the size the window already has would not count as a
    // resize.
    editor->setSize (1100, 750);
    editor->setSize (1200, 900);
    // 1200 / 1100 is about 1.09 and 900 / 750 is 1.2; the smaller ratio is stored.
    EXPECT_NEAR (static_cast<double> (uiConfig()["scale"]), 1200.0 / 1100.0, 1.0e-12);
    EXPECT_EQ (editor->getUiSaveDue(), clockMs + 180.0);

    // Not yet due; then exactly due.
    clockMs += 179.0;
    editor->timerCallback();
    EXPECT_FALSE (environment.getPreferencesFile().exists());
    clockMs += 1.0;
    editor->timerCallback();
    ASSERT_TRUE (environment.getPreferencesFile().exists());
    EXPECT_EQ (editor->getUiSaveDue(), 0.0);
    EXPECT_TRUE (
        environment.getPreferencesFile().loadFileAsString().contains ("\"scale\": 1.09090909090909"));
    EXPECT_TRUE (processor.valueTreeState.state["ui_web_config"].toString().contains ("1.09090909090909"));

    // Within the tolerance: nothing stored, nothing scheduled.
    editor->setSize (1200, 901);
    EXPECT_NEAR (static_cast<double> (uiConfig()["scale"]), 1200.0 / 1100.0, 1.0e-12);
    EXPECT_EQ (editor->getUiSaveDue(), 0.0);
}

TEST_F (EditorLifecycle, ScaleFromThePageResizesAfterTheCallAndStoresTheMeasuredRatio)
{
    open();
    call ("initialize");

    const auto reply = call ("ui", R"({"scale":1.15})");
    EXPECT_DOUBLE_EQ (static_cast<double> (reply["ui"]["scale"]), 1.15);
    EXPECT_EQ (editor->getWidth(), 1100); // not inside the call
    EXPECT_TRUE (editor->isUpdatePending());

    // Called by hand in place of the message loop, which does not run here.
    editor->handleAsyncUpdate();
    EXPECT_EQ (editor->getWidth(), 1265);
    EXPECT_EQ (editor->getHeight(), 862);
    // The reply gave the requested 1.15, but the config now holds what the rounded window really
    // shows, 862 / 750 or about 1.149.
    EXPECT_NEAR (static_cast<double> (uiConfig()["scale"]), 862.0 / 750.0, 1.0e-12);
    EXPECT_EQ (editor->getUiSaveDue(), clockMs + 180.0);

    // Outside a call the window follows at once.
    editor->applyScale (1.0);
    EXPECT_EQ (editor->getWidth(), 1100);
}

TEST_F (EditorLifecycle, FramesArePushedOnlyOnceThePageIsReadyAndWhileVisible)
{
    open();
    editor->timerCallback();
    EXPECT_TRUE (frames().empty());

    const auto initialised = call ("initialize");
    // The first reply carries three things that the repeated state below leaves out: the schema,
    // the presets and a frame.
    EXPECT_EQ (
        keysOf (initialised),
        "values,ui,preset,dirty,linearLegacyMask,linearQuality,canUndo,canRedo,ab,schema,presets,frame");

    for (int tick = 0; tick < 6; ++tick)
        editor->timerCallback();

    const auto pushed = frames();
    ASSERT_EQ (pushed.size(), 6u);

    for (size_t i = 0; i < pushed.size(); ++i)
    {
        const auto carriesState = pushed[i].payload.getDynamicObject()->hasProperty ("state");
        // Every third pushed frame carries the state. The tick before "initialize" did not count,
        // otherwise the pattern would start one frame earlier.
        EXPECT_EQ (carriesState, i == 2 || i == 5) << i;
        EXPECT_EQ (keysOf (pushed[i].payload["curves"]), "");
    }

    EXPECT_EQ (keysOf (pushed[2].payload["state"]),
               "values,ui,preset,dirty,linearLegacyMask,linearQuality,canUndo,canRedo,ab");

    // Hidden: nothing built, nothing counted; replies still arrive.
    editor->getBrowser().setVisible (false);
    editor->timerCallback();
    EXPECT_EQ (frames().size(), 6u);
    EXPECT_EQ (editor->getFrameCount(), 6);
    EXPECT_TRUE (static_cast<bool> (call ("state").getDynamicObject()->hasProperty ("values")));

    editor->getBrowser().setVisible (true);
    editor->timerCallback();
    EXPECT_EQ (frames().size(), 7u);
}

TEST_F (EditorLifecycle, AuditionLapsesAtTheFirstTickPastItsDeadline)
{
    setValue (bandPresentId (2), 1.0f);
    open();
    call ("audition", R"({"active":true,"band":2})");
    // Band 2 of the page is slot 1 in the engine, and -1 means that no band is auditioned.
    EXPECT_EQ (processor.engine.auditionBand.load(), 1);

    // Exactly at the deadline the audition still runs; it ends only once the clock is past it. The
    // delayed save differs, as it already runs at its due time.
    clockMs += 1000.0;
    editor->timerCallback();
    EXPECT_EQ (processor.engine.auditionBand.load(), 1);

    clockMs += 0.5;
    editor->timerCallback();
    EXPECT_EQ (processor.engine.auditionBand.load(), -1);
    EXPECT_EQ (editor->getSession().auditionDeadline, 0.0);
}

TEST_F (EditorLifecycle, ClosingSavesWhatIsDueEndsAuditionAndGestures)
{
    setValue (bandPresentId (1), 1.0f);
    open();
    GestureCounter gestures;
    processor.addListener (&gestures);

    // Leaves three things open for close() to settle: a scheduled save, an audition and a change
    // gesture. The clock does not move and no tick runs, so none of them can end by time.
    call ("initialize");
    editor->setSize (1200, 900);
    call ("audition", R"({"active":true,"band":1})");
    call ("set", R"({"id":"band1_gain","value":3})");
    ASSERT_FALSE (environment.getPreferencesFile().exists());

    close();
    EXPECT_TRUE (environment.getPreferencesFile().exists());
    EXPECT_EQ (processor.engine.auditionBand.load(), -1);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    // The counter is a local that is destroyed before the processor, so it must be taken off the
    // listener list here.
    processor.removeListener (&gestures);
}

TEST_F (EditorLifecycle, OnlyThePagesRootMayBeLoaded)
{
    open();
    auto& view = backend();

    EXPECT_TRUE (view.navigate ("juce://juce.backend/"));
    EXPECT_TRUE (view.navigate ("juce://juce.backend/index.html"));

    // The match is exact: another file, different case or an added query is refused even under the
    // page's own root.
    for (const auto* url : {"juce://juce.backend/app.js", "juce://juce.backend/Index.html",
                            "https://example.com/", "juce://juce.backend/index.html?x", "file:///etc/passwd"})
        EXPECT_FALSE (view.navigate (url)) << url;

    view.requestNewWindow ("https://example.com/");
    // The one load request is from open(); asking for a new window adds none.
    EXPECT_EQ (view.getLoadRequests().size(), 1);

    const auto document = view.requestResource ("juce://juce.backend/");
    ASSERT_TRUE (document.has_value());
    EXPECT_EQ (document->mimeType, "text/html");
}

TEST_F (EditorLifecycle, TheBackgroundFollowsTheTheme)
{
    struct Case
    {
        const char* theme;
        juce::uint32 colour;
    };

    open();

    // Only the exact text "dark" gives the dark colour; "Dark" is painted light. The theme is
    // written straight into the config, so the "ui" command has no say in it.
    for (const auto& c : {Case{"dark", 0xff101218}, Case{"light", 0xfff5f6f8}, Case{"Dark", 0xfff5f6f8}})
    {
        setObjectProperty (editor->getUiConfig(), "theme", c.theme);
        juce::Image image (juce::Image::ARGB, 4, 4, true);
        juce::Graphics g (image);
        editor->paint (g);
        EXPECT_EQ (image.getPixelAt (1, 1).getARGB(), c.colour) << c.theme;
    }
}

TEST_F (EditorLifecycle, UiSavesThePreferencesAndFailsWhileAnotherHoldsTheLock)
{
    open();
    const auto reply = call ("ui", R"({"theme":"dark","language":"zh"})");
    EXPECT_EQ (reply["ui"]["theme"].toString(), "dark");
    // A "ui" call writes the file before it returns, with no tick needed, unlike the delayed save
    // after a resize.
    EXPECT_TRUE (environment.getPreferencesFile().loadFileAsString().contains ("\"language\": \"zh\""));
    EXPECT_TRUE (
        processor.valueTreeState.state["ui_web_config"].toString().contains ("\"language\": \"zh\""));

    UiPreferencesStore other ("Velto EQ", {});
    // Takes the same lock file the editor's store uses, so its save fails while this lock is held.
    PreferencesFileLock lock (other.getLockFile());
    ASSERT_TRUE (lock.enter (0));

    EXPECT_EQ (errorOf (call ("ui", R"({"language":"en"})")), "界面偏好保存失败，请检查用户目录权限");
    // A failed save leaves the state at "zh" too, so the state and the file do not drift apart.
    EXPECT_TRUE (
        processor.valueTreeState.state["ui_web_config"].toString().contains ("\"language\": \"zh\""));
    lock.exit();

    EXPECT_EQ (errorOf (call ("ui", R"({"language":"en"})")), "");
}

TEST_F (EditorLifecycle, CallsOfTheWrongShapeThroughTheBridge)
{
    open();
    // The parameters must be an array holding both command and data. A lone command, a bare string
    // and an object with index keys all get the same error, and a proper call still works
    // afterwards.
    EXPECT_EQ (errorOf (callRaw (R"(["state"])")), "无效请求");
    EXPECT_EQ (errorOf (callRaw (R"("state")")), "无效请求");
    EXPECT_EQ (errorOf (callRaw (R"({"0":"state","1":{}})")), "无效请求");
    EXPECT_TRUE (static_cast<bool> (call ("set", R"({"id":"band1_gain","value":2})")));
}
} // namespace velto::test
