/*
 * Sends commands to the dispatcher through the DispatcherHarness fixture, as a name plus JSON
 * data, then checks the reply, the parameter values, the gesture counters and the session.
 * Refusals are compared by their exact error text, so rewording a message fails the tests here.
 * Many tests set up a state first, send bad input and then check that the state survived, so the
 * order of calls inside a test matters. Writes leave gestures open across calls until a closing
 * command arrives, which is why begin and end surround writes whose undo step is checked.
 */
#include "tests/editor/DispatcherHarness.h"

#include "processor/ParameterIds.h"

#include <cmath>
#include <limits>

namespace velto::test
{
namespace
{
using Dispatcher = DispatcherHarness;

/** Values a page could send where a number is expected, none of them acceptable. */
struct MalformedNumber
{
    // Printed when an expectation fails, because the value alone would not tell which entry it
    // was.
    const char* label;
    juce::var value;
};

std::vector<MalformedNumber> malformedNumbers()
{
    // Several entries hold or convert to an acceptable number: juce::var turns the text "3" into 3
    // and true into 1. They are refused only if the type is checked before any conversion.
    return {
        {"text holding digits", "3"},
        {"boolean", true},
        {"null", juce::var()},
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"infinity from 1e999", juce::JSON::parse ("[1e999]")[0]},
        {"array", juce::JSON::parse ("[3]")},
        {"object", juce::JSON::parse (R"({"v":3})")},
    };
}

// Builds the data from a live juce::var, which lets a test send NaN, a value JSON text cannot
// spell.
juce::var object (const juce::String& key, const juce::var& value)
{
    auto o = makeEmptyObject();
    setObjectProperty (o, key, value);
    return o;
}
} // namespace

TEST_F (Dispatcher, CallsOfTheWrongShapeOrNameAreRefused)
{
    // A request is an array of exactly two elements, name and data; one element and three are both
    // refused.
    EXPECT_EQ (errorOf (callRaw (R"(["state"])")), "无效请求");
    EXPECT_EQ (errorOf (callRaw (R"(["state", {}, 1])")), "无效请求");

    // Names match exactly: a capital, a trailing space or a lost capital makes a known command
    // unknown.
    for (const auto* name : {"Initialize", "state ", "", "setmany"})
        EXPECT_EQ (errorOf (call (name)), "未知请求") << name;

    const auto error = makeErrorReply ("x");
    EXPECT_EQ (keysOf (error), juce::StringArray ("error"));
}

TEST_F (Dispatcher, SetWritesOneParameterAndRefusesEveryMalformedValue)
{
    // A plain write answers true, not a state object.
    EXPECT_EQ (call ("set", R"({"id":"band1_gain","value":3.5})"), juce::var (true));
    EXPECT_FLOAT_EQ (value ("band1_gain"), 3.5f);

    for (const auto& bad : malformedNumbers())
    {
        // Built afresh for each value, with a valid id, so the value alone can cause the refusal.
        auto data = object ("id", "band1_gain");
        setObjectProperty (data, "value", bad.value);
        EXPECT_EQ (errorOf (callWith (data, "set")), "参数无效或超出范围") << bad.label;
    }

    // 4294967297 is 2^32 + 1 and would become an acceptable 1 if it were cut to 32 bits before the
    // range check. theme and gain_range can be set through the harness, yet this command refuses
    // them.
    for (const auto* json :
         {R"({"id":"band1_gain","value":24.01})", R"({"id":"band1_gain","value":4294967297})",
          R"({"id":"theme","value":1})", R"({"id":"gain_range","value":0})",
          R"({"id":"band25_gain","value":0})", R"(["band1_gain",1])", "3"})
        EXPECT_EQ (errorOf (call ("set", json)), "参数无效或超出范围") << json;

    // None of the refused writes above may have touched the value set at the start.
    EXPECT_FLOAT_EQ (value ("band1_gain"), 3.5f);
}

TEST_F (Dispatcher, SetManyValidatesEveryEntryBeforeWritingAny)
{
    // An empty batch is a success that writes nothing, not an error.
    EXPECT_EQ (call ("setMany", R"({"values":{}})"), juce::var (true));
    EXPECT_EQ (call ("setMany", R"({"values":{"band1_gain":2,"band1_freq":500}})"), juce::var (true));
    EXPECT_FLOAT_EQ (value ("band1_gain"), 2.0f);
    EXPECT_FLOAT_EQ (value ("band1_freq"), 500.0f);

    // Every batch starts with a valid gain of 5 and ends with a bad entry. Writing while
    // validating would leave the gain at 5 instead of 2.
    for (const auto* json :
         {R"({"values":{"band1_gain":5,"band1_freq":20001}})", R"({"values":{"band1_gain":5,"theme":1}})",
          R"({"values":{"band1_gain":5,"gain_range":0}})", R"({"values":{"band1_gain":5,"nothing":0}})",
          R"({"values":{"band1_gain":5,"band1_q":"2"}})", R"({"values":{"band1_gain":5,"band1_q":true}})"})
        EXPECT_EQ (errorOf (call ("setMany", json)), "参数批次超出范围") << json;

    EXPECT_FLOAT_EQ (value ("band1_gain"), 2.0f);

    // A missing values key or one that is not an object has its own message, distinct from that of
    // a bad entry.
    for (const auto* json : {R"({"values":[1,2]})", R"({"values":"x"})", "{}", "[]"})
        EXPECT_EQ (errorOf (call ("setMany", json)), "参数批次无效") << json;
}

TEST_F (Dispatcher, WritesOpenOneGesturePerParameterUntilAClosingCommand)
{
    call ("set", R"({"id":"band1_gain","value":1})");
    call ("set", R"({"id":"band1_gain","value":2})");
    call ("setMany", R"({"values":{"band1_gain":3,"band1_q":2}})");
    // Three calls touch two parameters: band1_gain opens its gesture once, and band1_q adds the
    // second.
    EXPECT_EQ (gestures.begun, 2);
    EXPECT_EQ (gestures.ended, 0);
    EXPECT_EQ (openGestures().size(), 2u);

    // Commands that close none.
    for (const auto* command : {"state", "initialize"})
        call (command);

    EXPECT_EQ (gestures.ended, 0);

    // begin first closes whatever earlier writes left open, here both gestures.
    EXPECT_EQ (call ("begin"), juce::var (true));
    EXPECT_EQ (gestures.ended, 2);
    EXPECT_TRUE (openGestures().empty());

    for (const auto* command : {"end", "undo", "redo", "copyAB"})
    {
        // The command of the previous pass closed this gesture, so each pass has to open it again.
        call ("set", R"({"id":"band2_gain","value":1})");
        // Read after the write, so the difference of one comes from the command alone.
        const auto before = gestures.ended;
        call (command);
        EXPECT_EQ (gestures.ended, before + 1) << command;
    }
}

TEST_F (Dispatcher, EveryCommandClosesTheOpenGesturesOrLeavesThem)
{
    // The audition case below names band 1, which has to be present or the command would be
    // refused.
    setValue (bandPresentId (1), 1.0f);

    struct Case
    {
        const char* command;
        const char* data;
        // Whether the gesture on band1_gain must be gone after the command.
        bool closes;
    };

    // Failing commands included: loadPreset closes before it looks at the id, the others
    // refuse their data first.
    for (const auto& c : {Case{"initialize", "{}", false},
                          Case{"state", "{}", false},
                          Case{"set", R"({"id":"band2_q","value":2})", false},
                          Case{"setMany", R"({"values":{"band2_q":3}})", false},
                          Case{"ui", R"({"language":"zh"})", false},
                          Case{"ui", R"({"theme":"dark"})", false},
                          Case{"audition", R"({"active":true,"band":1})", false},
                          Case{"audition", R"({"active":false})", false},
                          Case{"savePreset", R"({"name":"Kept open"})", false},
                          Case{"ab", R"({"slot":"C"})", false},
                          Case{"linearQuality", R"({"quality":5})", false},
                          Case{"deleteBand", R"({"band":0})", false},
                          Case{"addBand", R"({"freq":5})", false},
                          Case{"nothing", "{}", false},
                          Case{"begin", "{}", true},
                          Case{"end", "{}", true},
                          Case{"undo", "{}", true},
                          Case{"redo", "{}", true},
                          Case{"ab", R"({"slot":"B"})", true},
                          Case{"copyAB", "{}", true},
                          Case{"loadPreset", R"({"id":"factory:0"})", true},
                          Case{"loadPreset", R"({"id":"nowhere"})", true},
                          Case{"linearQuality", R"({"quality":1})", true},
                          Case{"addBand", "{}", true},
                          Case{"deleteBand", R"({"band":24})", true}})
    {
        // Opens the gesture the command is judged by; the assertion after it stops the test if
        // there is nothing to close.
        call ("set", R"({"id":"band1_gain","value":1})");
        ASSERT_EQ (openGestures().count ("band1_gain"), 1u) << c.command << " " << c.data;

        call (c.command, c.data);
        // Checked on both sides: the dispatcher's own set of open gestures, then the count kept
        // per parameter index by the listener. The two must agree, or the host would see a gesture
        // that never ends.
        EXPECT_EQ (openGestures().count ("band1_gain") == 0, c.closes) << c.command << " " << c.data;
        EXPECT_EQ (gestures.open[processor.valueTreeState.getParameter ("band1_gain")->getParameterIndex()],
                   c.closes ? 0 : 1)
            << c.command << " " << c.data;

        // Clears what a non-closing command left behind, including a gesture it opened itself on
        // band2_q, so the next case starts with none.
        call ("begin");
    }
}

TEST_F (Dispatcher, ADragIsOneUndoStep)
{
    // The three writes up to end form one step: a single undo goes from 3 back to 0, not to 2.
    call ("begin");
    for (const auto* gain : {"1", "2", "3"})
        call ("setMany", juce::String (R"({"values":{"band1_gain":)") + gain + "}}");
    const auto ended = call ("end");

    // The reply to end adds schema and frame to the keys of a plain state reply. The order is
    // compared too.
    EXPECT_EQ (keysOf (ended),
               juce::StringArray ({"values", "ui", "preset", "dirty", "linearLegacyMask", "linearQuality",
                                   "canUndo", "canRedo", "ab", "schema", "frame"}));
    EXPECT_TRUE (static_cast<bool> (ended["canUndo"]));
    EXPECT_TRUE (static_cast<bool> (ended["dirty"]));

    // Back at the opening value the state counts as unchanged again, so dirty is false although a
    // redo is available.
    const auto undone = call ("undo");
    EXPECT_FLOAT_EQ (value ("band1_gain"), 0.0f);
    EXPECT_FALSE (static_cast<bool> (undone["dirty"]));
    EXPECT_TRUE (static_cast<bool> (undone["canRedo"]));

    call ("redo");
    EXPECT_FLOAT_EQ (value ("band1_gain"), 3.0f);

    // Nothing to redo: the unchanged state.
    EXPECT_FLOAT_EQ (static_cast<float> (call ("redo")["values"]["band1_gain"]), 3.0f);
}

TEST_F (Dispatcher, DynamicsSwitchedOnUnderLinearPhaseClearTheBandsLegacyBit)
{
    // Setting the property on the state tree also updates the processor's atomic mask, which the
    // assertion confirms before the test relies on it.
    processor.valueTreeState.state.setProperty ("linearPhaseLegacyMask", 0xFFFFFF, nullptr);
    ASSERT_EQ (processor.linearPhaseLegacyMask.load(), 0xFFFFFFu);

    // Zero latency, or the value 0: mask untouched, host not told.
    call ("set", R"({"id":"band3_dynamic","value":1})");
    // Set between the two writes so that each lacks one condition: the first switches dynamics on
    // in the other mode, the second is in this mode but writes 0.
    setValue ("eq_mode", 1.0f);
    call ("set", R"({"id":"band3_dynamic","value":0})");
    EXPECT_EQ (processor.linearPhaseLegacyMask.load(), 0xFFFFFFu);
    EXPECT_EQ (gestures.stateChanges, 0);

    call ("begin");
    call ("set", R"({"id":"band3_dynamic","value":1})");
    // Band n owns bit n - 1. Band 3 clears bit 2, worth 4, so 0xFFFFFF becomes 0xFFFFFB.
    EXPECT_EQ (processor.linearPhaseLegacyMask.load(), 0xFFFFFBu);
    EXPECT_EQ (gestures.stateChanges, 1);
    EXPECT_EQ (static_cast<int> (call ("state")["linearLegacyMask"]), 0xFFFFFB);

    // The bit already clear: the host is told all the same.
    call ("set", R"({"id":"band3_dynamic","value":1})");
    EXPECT_EQ (gestures.stateChanges, 2);

    // The mask belongs to the undo step: undoing the writes made since begin sets the bit again.
    call ("undo");
    EXPECT_EQ (processor.linearPhaseLegacyMask.load(), 0xFFFFFFu);
}

TEST_F (Dispatcher, AddBandFillsTheLowestFreeSlot)
{
    // Bands 1 and 3 are taken, so the lowest free slot is 2 and not the one after the last band.
    setValue (bandPresentId (1), 1.0f);
    setValue (bandPresentId (3), 1.0f);
    // Leftovers in the free slot: the new band must start from gain 0 and Q 1, not inherit 5 and
    // 3.
    setValue (bandGainId (2), 5.0f);
    setValue (bandQId (2), 3.0f);

    const auto reply = call ("addBand");
    EXPECT_EQ (static_cast<int> (reply["selected"]), 2);
    // Here selected is added and schema is left out, unlike the reply to end.
    EXPECT_EQ (keysOf (reply).joinIntoString (","),
               "values,ui,preset,dirty,linearLegacyMask,linearQuality,canUndo,canRedo,ab,selected,frame");
    EXPECT_EQ (value (bandPresentId (2)), 1.0f);
    EXPECT_EQ (value (bandEnabledId (2)), 1.0f);
    EXPECT_EQ (value (bandTypeId (2)), 0.0f);
    EXPECT_EQ (value (bandFreqId (2)), 1000.0f);
    EXPECT_EQ (value (bandGainId (2)), 0.0f);
    EXPECT_EQ (value (bandQId (2)), 1.0f);
    // Curves are keyed by the band number as text.
    EXPECT_TRUE (reply["frame"]["curves"].getDynamicObject()->hasProperty ("2"));
    // Whatever gestures the command opens for its writes are closed before it replies.
    EXPECT_TRUE (openGestures().empty());
    EXPECT_EQ (gestures.begun, gestures.ended);

    // One undo takes the whole new band away again.
    call ("undo");
    EXPECT_EQ (value (bandPresentId (2)), 0.0f);
}

TEST_F (Dispatcher, AddBandChoosesTheTypeFromTheFrequencyOrTheData)
{
    struct Case
    {
        const char* data;
        float type, freq, gain;
    };

    // Without a type, 30 and 45 Hz give type 3, 12000 gives type 2 and the default of 1000 gives
    // type 0. A given type is clamped to 0 to 4: 9 and 1e999 become 4, -2 becomes 0. Types 3 and 4
    // end with gain 0 whatever was asked. A frequency or gain that is not a number falls back to
    // 1000 or 0.
    for (const auto& c :
         {Case{R"({"freq":30,"gain":6})", 3.0f, 30.0f, 0.0f},
          Case{R"({"freq":12000,"gain":6})", 2.0f, 12000.0f, 6.0f}, Case{R"({"freq":45})", 3.0f, 45.0f, 0.0f},
          Case{R"({"freq":2000,"gain":-3,"type":9})", 4.0f, 2000.0f, 0.0f},
          Case{R"({"type":-2,"gain":4})", 0.0f, 1000.0f, 4.0f},
          Case{R"({"type":1e999,"gain":4})", 4.0f, 1000.0f, 0.0f},
          Case{R"({"freq":"300","gain":"6"})", 0.0f, 1000.0f, 0.0f},
          Case{R"({"freq":true,"gain":[6]})", 0.0f, 1000.0f, 0.0f}})
    {
        // Bands pile up over the cases, so the slot is taken from the reply.
        const auto n = static_cast<int> (call ("addBand", c.data)["selected"]);
        // An error reply has no selected key, which reads as 0; the assertion stops before that is
        // used as a band number.
        ASSERT_GE (n, 1) << c.data;
        EXPECT_EQ (value (bandTypeId (n)), c.type) << c.data;
        EXPECT_EQ (value (bandFreqId (n)), c.freq) << c.data;
        EXPECT_EQ (value (bandGainId (n)), c.gain) << c.data;
    }

    // Real numbers out of range are refused, while values of the wrong type above were merely
    // ignored.
    for (const auto* json :
         {R"({"freq":19.9})", R"({"freq":20001})", R"({"gain":24.5})", R"({"gain":-1e300})"})
        EXPECT_EQ (errorOf (call ("addBand", json)), "频段参数无效") << json;
}

TEST_F (Dispatcher, BandNumbersAreCheckedBeforeNarrowing)
{
    // 4294967297 and -4294967295 both become 1 when cut to 32 bits, and 2.5 would become 2. The
    // range and wholeness checks must therefore work on the original number.
    for (const auto* json :
         {R"({"band":2.5})", R"({"band":0})", R"({"band":25})", R"({"band":4294967297})",
          R"({"band":-4294967295})", R"({"band":"2"})", R"({"band":true})", R"({"band":1e999})", "{}", "[2]"})
        EXPECT_EQ (errorOf (call ("deleteBand", json)), "频段不存在或已达到上限") << json;

    // With band 1 present, a narrowed number would visibly delete it.
    setValue (bandPresentId (1), 1.0f);
    call ("deleteBand", R"({"band":4294967297})");
    EXPECT_EQ (value (bandPresentId (1)), 1.0f);

    // A whole number written as a real is accepted. Afterwards no band is selected, reported as
    // -1.
    const auto reply = call ("deleteBand", R"({"band":1.0})");
    EXPECT_EQ (static_cast<int> (reply["selected"]), -1);
    EXPECT_EQ (value (bandPresentId (1)), 0.0f);

    // An absent band: nothing to refuse.
    EXPECT_EQ (static_cast<int> (call ("deleteBand", R"({"band":7})")["selected"]), -1);

    // Takes every slot; a full set gets the same message as an unknown band.
    for (int n = 1; n <= numBands; ++n)
        setValue (bandPresentId (n), 1.0f);

    EXPECT_EQ (errorOf (call ("addBand")), "频段不存在或已达到上限");
}

TEST_F (Dispatcher, AuditionNeedsAPresentBandAndLapsesAtItsDeadline)
{
    setValue (bandPresentId (4), 1.0f);

    EXPECT_EQ (call ("audition", R"({"active":true,"band":4})"), juce::var (true));
    // The engine counts bands from zero: band 4 is stored as 3, and -1 means no audition.
    EXPECT_EQ (processor.engine.auditionBand.load(), 3);
    // The deadline is counted from the harness clock, 1000 after the call.
    EXPECT_EQ (session.auditionDeadline, clockMs + 1000.0);

    struct Case
    {
        const char* data;
        const char* error;
    };

    // The checks run in order, each with its own message: active must be a real boolean, band a
    // whole number, and that band must be present. 4294967300 is 2^32 + 4 and would pass as the
    // present band 4 if narrowed.
    for (const auto& c :
         {Case{R"({"active":"true","band":4})", "监听状态无效"}, Case{R"({"band":4})", "监听状态无效"},
          Case{R"({"active":1,"band":4})", "监听状态无效"}, Case{"[true,4]", "监听状态无效"},
          Case{R"({"active":true,"band":1.5})", "监听频段无效"},
          Case{R"({"active":true,"band":"4"})", "监听频段无效"},
          Case{R"({"active":true,"band":1e999})", "监听频段无效"},
          Case{R"({"active":true,"band":25})", "监听频段不存在"},
          Case{R"({"active":true,"band":4294967300})", "监听频段不存在"},
          Case{R"({"active":true,"band":5})", "监听频段不存在"}})
        EXPECT_EQ (errorOf (call ("audition", c.data)), c.error) << c.data;

    // Errors leave the running audition as it was.
    EXPECT_EQ (processor.engine.auditionBand.load(), 3);

    // Stopping does not look at the band at all, so even text is accepted there.
    EXPECT_EQ (call ("audition", R"({"active":false,"band":"whatever"})"), juce::var (true));
    EXPECT_EQ (processor.engine.auditionBand.load(), -1);
    EXPECT_EQ (session.auditionDeadline, 0.0);
}

TEST_F (Dispatcher, LinearQualityIsAWholeNumberFromZeroToTwoAndUndoable)
{
    // Out-of-range levels are refused, not clamped as the type in addBand is. 4294967297 would
    // narrow to a valid 1.
    for (const auto* json :
         {R"({"quality":1.5})", R"({"quality":3})", R"({"quality":-1})", R"({"quality":"1"})",
          R"({"quality":true})", R"({"quality":4294967297})", R"({"quality":1e999})", "[1]"})
        EXPECT_EQ (errorOf (call ("linearQuality", json)), "线性相位精度档位无效") << json;

    const auto reply = call ("linearQuality", R"({"quality":2.0})");
    EXPECT_EQ (static_cast<int> (reply["linearQuality"]), 2);
    EXPECT_TRUE (static_cast<bool> (reply["dirty"]));
    // The level lives in two places, the processor's atomic and a property of the state tree, and
    // both must change.
    EXPECT_EQ (processor.linearPhaseQuality.load(), 2);
    EXPECT_EQ (static_cast<int> (processor.valueTreeState.state["linearPhaseQuality"]), 2);
    EXPECT_EQ (gestures.stateChanges, 1);

    // Undo must bring the atomic back as well, not just the property.
    call ("undo");
    EXPECT_EQ (processor.linearPhaseQuality.load(), 0);
}

TEST_F (Dispatcher, UiTakesItsKeysInOrderAndStopsAtTheFirstBadOne)
{
    struct Case
    {
        const char* data;
        const char* error;
    };

    // Words are matched exactly, so "Dark" fails where "dark" passes. Numbers sent as text are
    // refused, such as "24" for range, although 24 and "auto" are accepted below.
    for (const auto& c :
         {Case{"[]", "界面设置无效"}, Case{R"("dark")", "界面设置无效"},
          Case{R"({"theme":"Dark"})", "主题无效"}, Case{R"({"theme":1})", "主题无效"},
          Case{R"({"language":"fr"})", "界面选项无效"}, Case{R"({"tips":"on"})", "界面选项无效"},
          Case{R"({"spectrumTilt":2})", "频谱设置无效"},
          Case{R"({"spectrumResolution":"1"})", "频谱设置无效"},
          Case{R"({"spectrumRange":1e999})", "频谱设置无效"}, Case{R"({"range":12.5})", "量程无效"},
          Case{R"({"range":"24"})", "量程无效"}, Case{R"({"scale":1.51})", "缩放无效"},
          Case{R"({"scale":"1.2"})", "缩放无效"}})
        EXPECT_EQ (errorOf (call ("ui", c.data)), c.error) << c.data;

    const auto stored = [this] { return processor.valueTreeState.state["ui_web_config"].toString(); };
    // Taken after the refusals above, as the reference for the call that fails halfway.
    const auto storedAtOpening = stored();
    EXPECT_FALSE (environment.getPreferencesFile().exists());

    // What came before the failing key stays done; nothing is saved or stored.
    EXPECT_EQ (errorOf (call ("ui", R"({"theme":"dark","language":"fr"})")), "界面选项无效");
    // The parameter and the session's settings have already taken the dark theme when language
    // fails. Nothing is rolled back.
    EXPECT_EQ (value ("theme"), 1.0f);
    EXPECT_EQ (session.uiConfig["theme"].toString(), "dark");
    EXPECT_FALSE (environment.getPreferencesFile().exists());
    EXPECT_EQ (stored(), storedAtOpening);

    // A call that succeeds throughout is the one that writes the preferences file and the copy in
    // the plugin state.
    const auto reply = call (
        "ui",
        R"({"language":"zh","tips":"off","spectrum":false,"pianoRoll":"yes","spectrumTilt":4.5,"range":"auto","scale":1.5,"other":1})");
    EXPECT_EQ (reply["ui"]["language"].toString(), "zh");
    EXPECT_EQ (reply["ui"]["tips"].toString(), "off");
    EXPECT_FALSE (static_cast<bool> (reply["ui"]["spectrum"]));
    // The text "yes" is turned into a boolean instead of being refused; just the type is checked
    // here.
    EXPECT_TRUE (reply["ui"]["pianoRoll"].isBool());
    // Unknown keys are dropped without an error.
    EXPECT_FALSE (reply["ui"].getDynamicObject()->hasProperty ("other"));
    EXPECT_EQ (static_cast<double> (reply["ui"]["spectrumTilt"]), 4.5);
    EXPECT_EQ (reply["ui"]["range"].toString(), "auto");
    EXPECT_EQ (static_cast<double> (reply["ui"]["scale"]), 1.5);
    // The editor's part is queued as an asynchronous update and has not yet run when the reply
    // arrives.
    EXPECT_TRUE (editor->isUpdatePending());
    EXPECT_TRUE (environment.getPreferencesFile().loadFileAsString().contains ("\"tips\": \"off\""));
    EXPECT_TRUE (stored().contains ("\"tips\": \"off\""));

    EXPECT_TRUE (call ("ui", R"({"range":24})").getDynamicObject()->hasProperty ("values"));
    EXPECT_TRUE (stored().contains ("\"range\": 24"));
}

TEST_F (Dispatcher, UiSetsTheAnalyserResolutionEveryTime)
{
    call ("ui", R"({"spectrumResolution":3})");
    EXPECT_EQ (processor.engine.analyser.resolution.load(), 3);

    // Changes the engine behind the dispatcher's back; an empty ui call must restore 3 from the
    // session's settings.
    processor.engine.analyser.resolution.store (0);
    call ("ui", "{}");
    EXPECT_EQ (processor.engine.analyser.resolution.load(), 3);
}

TEST_F (Dispatcher, ThemeWritesAreNeverUndoSteps)
{
    call ("ui", R"({"theme":"dark"})");
    EXPECT_FALSE (static_cast<bool> (call ("end")["canUndo"]));

    call ("begin");
    call ("set", R"({"id":"band1_gain","value":6})");
    // Falls inside the gain drag, and the theme was dark before it. If the write were part of the
    // step, undo would bring back 1 instead of leaving 0.
    call ("ui", R"({"theme":"light"})");
    call ("end");
    call ("undo");

    EXPECT_FLOAT_EQ (value ("band1_gain"), 0.0f);
    EXPECT_EQ (value ("theme"), 0.0f);
    // The gain is back and the theme does not count, so nothing differs from the baseline.
    EXPECT_FALSE (static_cast<bool> (call ("state")["dirty"]));
}

TEST_F (Dispatcher, AbKeepsTheThemeAndLeavesNothingToUndo)
{
    call ("ui", R"({"theme":"dark"})");
    call ("begin");
    // Left open on purpose: the switch to B has to close this gesture itself.
    call ("set", R"({"id":"band1_gain","value":6})");

    // No slot yet: the current settings become A, then B (the defaults) is loaded.
    const auto b = call ("ab", R"({"slot":"B"})");
    EXPECT_EQ (b["ab"].toString(), "B");
    EXPECT_FLOAT_EQ (value ("band1_gain"), 0.0f);
    EXPECT_EQ (value ("theme"), 1.0f);
    // Switching slots clears the undo history, so undo cannot carry one slot's edits into the
    // other.
    EXPECT_FALSE (static_cast<bool> (b["canUndo"]));
    EXPECT_TRUE (b.getDynamicObject()->hasProperty ("frame"));
    EXPECT_EQ (gestures.begun, gestures.ended);

    // An end that arrives after the switch must not turn the slot change into an undo step.
    call ("end");
    EXPECT_FALSE (static_cast<bool> (call ("state")["canUndo"]));

    const auto a = call ("ab", R"({"slot":"A"})");
    EXPECT_EQ (a["ab"].toString(), "A");
    // The 6 set before the first switch was kept in A, while the theme stayed outside both slots.
    EXPECT_FLOAT_EQ (value ("band1_gain"), 6.0f);
    EXPECT_EQ (value ("theme"), 1.0f);

    for (const auto* json : {R"({"slot":"a"})", R"({"slot":1})", "{}", R"(["A"])"})
        EXPECT_EQ (errorOf (call ("ab", json)), "快照无效") << json;
}

TEST_F (Dispatcher, StateKeysAndTheDirtyFlag)
{
    const auto state = call ("state");
    EXPECT_EQ (keysOf (state), juce::StringArray ({"values", "ui", "preset", "dirty", "linearLegacyMask",
                                                   "linearQuality", "canUndo", "canRedo", "ab"}));
    // The baseline checked below has 371 entries; the difference of two matches theme and
    // gain_range, which the reply omits.
    EXPECT_EQ (keysOf (state["values"]).size(), 369);
    EXPECT_FALSE (keysOf (state["values"]).contains ("theme"));
    EXPECT_FALSE (keysOf (state["values"]).contains ("gain_range"));
    EXPECT_EQ (state["preset"].toString(), "Default Settings");
    EXPECT_FALSE (static_cast<bool> (state["dirty"]));
    EXPECT_EQ (state["ab"].toString(), "A");
    EXPECT_EQ (session.baseline.size(), 371u);

    // The interface settings are a copy.
    setObjectProperty (state["ui"], "language", "zh");
    EXPECT_EQ (session.uiConfig["language"].toString(), "en");

    // dirty compares current values with the baseline and is no lasting flag: Q at 2 sets it, and
    // writing 1 back clears it.
    call ("set", R"({"id":"band5_q","value":2})");
    EXPECT_TRUE (static_cast<bool> (call ("state")["dirty"]));
    call ("set", R"({"id":"band5_q","value":1})");
    EXPECT_FALSE (static_cast<bool> (call ("state")["dirty"]));

    // Both parameters now differ from their opening values, yet neither marks the state as
    // changed.
    setValue ("theme", 1.0f);
    setValue ("gain_range", 0.0f);
    EXPECT_FALSE (static_cast<bool> (call ("state")["dirty"]));
}

TEST_F (Dispatcher, SchemaEntries)
{
    const auto schema = makeSchema (processor);
    // The same number of entries as the values of a state reply.
    EXPECT_EQ (keysOf (schema).size(), 369);

    const auto type = schema["band1_type"];
    // Just a choice parameter has the choices key. Five choices give indices 0 to 4, hence max 4
    // and step 1.
    EXPECT_EQ (keysOf (type), juce::StringArray ({"min", "max", "step", "skew", "initial", "choices"}));
    EXPECT_EQ (static_cast<double> (type["max"]), 4.0);
    EXPECT_EQ (static_cast<double> (type["step"]), 1.0);
    EXPECT_EQ (type["choices"].size(), 5);

    // An on/off parameter is described as a range up to 1 in steps of 1, without choices.
    const auto present = schema["band1_present"];
    EXPECT_EQ (keysOf (present), juce::StringArray ({"min", "max", "step", "skew", "initial"}));
    EXPECT_EQ (static_cast<double> (present["max"]), 1.0);
    EXPECT_EQ (static_cast<double> (present["step"]), 1.0);

    // The same limits that make addBand refuse 19.9 and 20001.
    const auto freq = schema["band1_freq"];
    EXPECT_EQ (static_cast<double> (freq["min"]), 20.0);
    EXPECT_EQ (static_cast<double> (freq["max"]), 20000.0);
}
} // namespace velto::test
