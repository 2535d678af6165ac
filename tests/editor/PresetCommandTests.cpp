/*
 * Exercises the preset commands end to end through the dispatcher harness: a JSON command goes in,
 * and the reply, the session's preset name and the plug-in state are then compared. The cases
 * follow a preset from the list, through loading by id, to saving and loading back, including
 * refusals and what they must leave untouched. Ids carry their source as a prefix, "factory:" with
 * an index or "user:" with a name. Order inside a test matters, since each command acts on what
 * the earlier ones left in the session.
 */
#include "tests/editor/DispatcherHarness.h"

#include "editor/state/PresetList.h"
#include "processor/FactoryPreset.h"
#include "processor/ParameterIds.h"
#include "processor/UserPresets.h"

namespace velto::test
{
namespace
{
using Presets = DispatcherHarness;
}

TEST_F (Presets, TheListHoldsEveryFactoryPresetThenTheUserPresets)
{
    ensureFactoryPresets();
    const auto count = getNumFactoryPresets();
    // More than seven presets are needed because another test loads index 7.
    ASSERT_GT (count, 7);

    auto list = makePresetList();
    ASSERT_EQ (list.size(), count);

    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ (keysOf (list[i]), juce::StringArray ({"id", "name"}));
        EXPECT_EQ (list[i]["id"].toString(), "factory:" + juce::String (i));
        EXPECT_EQ (list[i]["name"].toString(), getFactoryPreset (i)->name);
    }

    // The name comes back trimmed, so surrounding blanks never become part of a preset's name.
    EXPECT_EQ (call ("savePreset", R"({"name":"  Mine  "})")["preset"].toString(), "Mine");
    list = call ("savePreset", R"({"name":"Also mine"})")["presets"];
    ASSERT_EQ (list.size(), count + 2);
    EXPECT_EQ (list[count]["id"].toString().substring (0, 5), "user:");

    juce::StringArray userNames;
    for (int i = count; i < count + 2; ++i)
        userNames.add (list[i]["name"].toString());

    // The reply must keep the order of listUserPresets, not the order in which the two were saved.
    EXPECT_EQ (userNames, listUserPresets());
}

TEST_F (Presets, FactoryIdsAreDigitsBelowTheCount)
{
    const auto count = juce::String (getNumFactoryPresets());

    // The count itself is the first index past the end. 4294967296 is 2 to the power 32, which
    // would wrap to 0 in 32-bit arithmetic and load the first preset by mistake.
    for (const auto& id :
         juce::StringArray{"factory:", "factory:-1", "factory: 1", "factory:1 ", "factory:a", "factory:+1",
                           "factory:1.0", "factory:" + count, "factory:4294967296",
                           "factory:99999999999999999999999", "Factory:1", "preset:1", "", "user:"})
        EXPECT_EQ (errorOf (callWith (juce::JSON::parse ("{\"id\":" + juce::JSON::toString (id) + "}"),
                                      "loadPreset")),
                   "预设不存在")
            << id;

    // A number is refused even where its value would be a valid index; the id has to be a string.
    EXPECT_EQ (errorOf (call ("loadPreset", R"({"id":1})")), "预设不存在");
    EXPECT_EQ (session.presetName, "Default Settings");

    // Leading zeros are still digits, so "007" means index 7.
    const auto reply = call ("loadPreset", R"({"id":"factory:007"})");
    EXPECT_EQ (reply["preset"].toString(), getFactoryPreset (7)->name);
    // Joining the keys makes their order part of the check. A load reply ends in "frame", a save
    // reply in "presets".
    EXPECT_EQ (keysOf (reply).joinIntoString (","),
               "values,ui,preset,dirty,linearLegacyMask,linearQuality,canUndo,canRedo,ab,frame");
    EXPECT_FALSE (static_cast<bool> (reply["dirty"]));
    EXPECT_EQ (processor.valueTreeState.state["ui_preset_name"].toString(), getFactoryPreset (7)->name);

    EXPECT_EQ (call ("loadPreset", R"({"id":"factory:0"})")["preset"].toString(), getFactoryPreset (0)->name);
}

TEST_F (Presets, LoadingKeepsTheThemeAndClosesGestures)
{
    call ("ui", R"({"theme":"dark"})");
    // This leaves a gesture open, which the load then has to end.
    call ("set", R"({"id":"band1_gain","value":6})");

    call ("loadPreset", R"({"id":"factory:1"})");
    EXPECT_EQ (value ("theme"), 1.0f);
    EXPECT_TRUE (openGestures().empty());
    EXPECT_EQ (gestures.begun, gestures.ended);

    // Undo goes back to before the preset, and never touches the theme.
    call ("undo");
    EXPECT_FLOAT_EQ (value ("band1_gain"), 6.0f);
    EXPECT_EQ (value ("theme"), 1.0f);
}

TEST_F (Presets, SaveChecksTheNameThenLoadsBack)
{
    // The long name has 61 characters, one more than the 60 saved successfully below. The last
    // case has no name at all.
    for (const auto* json :
         {R"({"name":"   "})", R"({"name":"a/b"})", R"({"name":"a\\b"})", R"({"name":"a:b"})",
          R"({"name":"1234567890123456789012345678901234567890123456789012345678901"})", "{}"})
        EXPECT_EQ (errorOf (call ("savePreset", json)), "预设名称无效") << json;

    call ("set", R"({"id":"band2_gain","value":-4})");
    EXPECT_TRUE (static_cast<bool> (call ("state")["dirty"]));

    const auto saved =
        call ("savePreset", R"({"name":"123456789012345678901234567890123456789012345678901234567890"})");
    EXPECT_EQ (keysOf (saved).joinIntoString (","),
               "values,ui,preset,dirty,linearLegacyMask,linearQuality,canUndo,canRedo,ab,presets");
    EXPECT_FALSE (static_cast<bool> (saved["dirty"]));

    // A save closes no gestures.
    EXPECT_EQ (openGestures().size(), 1u);

    EXPECT_EQ (errorOf (call ("savePreset", R"({"name":"Vocal"})")), "");
    // Trimming turns " Vocal" into the name just saved, hence the clash; "vocal" differs in case
    // and is a preset of its own.
    EXPECT_EQ (errorOf (call ("savePreset", R"({"name":" Vocal"})")), "同名预设已存在");
    EXPECT_EQ (errorOf (call ("savePreset", R"({"name":"vocal"})")), "");

    // Moves the gain away from the saved -4, so that finding -4 after the load proves the preset
    // restored it.
    call ("set", R"({"id":"band2_gain","value":3})");
    EXPECT_EQ (errorOf (call ("loadPreset", R"({"id":"user:VOCAL"})")), "预设不存在");

    const auto loaded = call ("loadPreset", R"({"id":"user:Vocal"})");
    EXPECT_EQ (loaded["preset"].toString(), "Vocal");
    EXPECT_FALSE (static_cast<bool> (loaded["dirty"]));
    EXPECT_FLOAT_EQ (value ("band2_gain"), -4.0f);
    EXPECT_EQ (processor.valueTreeState.state["ui_preset_name"].toString(), "Vocal");

    // A listed preset whose file cannot be read.
    environment.getPresetFolder().getChildFile ("Vocal.eqpreset").replaceWithText ("not a preset");
    EXPECT_EQ (errorOf (call ("loadPreset", R"({"id":"user:Vocal"})")), "预设读取失败");
    // The failed read leaves the earlier name in place.
    EXPECT_EQ (session.presetName, "Vocal");
}

TEST_F (Presets, ASaveThatCannotWriteFails)
{
    // A file where the preset folder should be. Each step is checked, so a run where the
    // obstacle did not land (or the code looks elsewhere) says so instead of showing only a
    // save that unexpectedly worked.
    const auto folder = environment.getPresetFolder();
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.replaceWithText ("in the way"));
    ASSERT_TRUE (folder.existsAsFile());
    ASSERT_EQ (getPresetFolder(), std::optional<juce::File> (folder));

    EXPECT_EQ (errorOf (call ("savePreset", R"({"name":"Nowhere"})")), "保存失败");
    EXPECT_EQ (session.presetName, "Default Settings");
    // The failed save must not have replaced or emptied the obstacle.
    EXPECT_EQ (folder.loadFileAsString(), "in the way");
}
} // namespace velto::test
