/*
 * Checks how user presets are saved, listed and loaded, using files below a temporary music folder
 * that the fixture passes to each call. The fixture gives its processor distinctive settings, so
 * that a load, or a refused load that still changed something, shows in the parameters, the state
 * tree or the undo history. Presets are either written by save() or placed by hand as raw XML,
 * then loaded into the same processor or a second one. Listing also makes the preset folder and
 * may fill it from the legacy folder, so tests must mind whether that folder exists yet. The last
 * test uses the default folder instead.
 */
#include "processor/UserPresets.h"
#include "tests/editor/EditorTestEnvironment.h"
#include "tests/support/ProcessorTestHelpers.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using namespace velto::test;

// A music folder of our own, so that the user's real presets are never touched.
class UserPresetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Only the root is made here. Music and the folders below it are left to the code under
        // test, and SaveFailsWhereNoFolderCanBeMade needs Music's place free to put a file there.
        ASSERT_TRUE (root.createDirectory());
        setParameter (processor, "band4_present", 1.0f);
        setParameter (processor, "band4_gain", -3.5f);
        setParameter (processor, "eq_mode", 1.0f);
        auto& state = processor.valueTreeState.state;
        state.setProperty ("linearPhaseQuality", 2, nullptr);
        // Differs from both 0 and 0xFFFFFF, the masks that other tests expect from files without
        // one, so the round trip can tell a restored mask from a derived one.
        state.setProperty ("linearPhaseLegacyMask", 6, nullptr);
        state.setProperty ("ui_web_config", uiConfig, nullptr);
        state.setProperty ("ui_preset_name", "Mix", nullptr);
    }

    // GoogleTest calls this after a failed ASSERT as well, so an aborted test does not leave its
    // files behind.
    void TearDown() override { root.deleteRecursively(); }

    juce::File presetFolder() const { return music.getChildFile ("Velto EQ").getChildFile ("Presets"); }
    juce::File legacyFolder() const { return music.getChildFile ("Velto Lumo").getChildFile ("Presets"); }

    bool save (const juce::String& name)
    {
        return velto::saveUserPreset (name, processor.valueTreeState, music);
    }
    // The target is passed in, so that a preset can be loaded into a processor other than the one
    // that saved it.
    bool load (VeltoLmAudioProcessor& target, const juce::String& name)
    {
        return velto::loadUserPreset (name, target.valueTreeState, music);
    }
    /** The listed names, sorted and joined for readable failures. */
    juce::String list() const
    {
        auto names = velto::listUserPresets (music);
        names.sort (false);
        return names.joinIntoString ("|");
    }

    /** Every file below the temporary folder, so that a stray write shows. */
    juce::StringArray allFiles() const
    {
        juce::StringArray paths;

        // Finds files only, so a folder left empty does not show. The paths are relative to the
        // root, which keeps the temporary name out of the expected texts.
        for (const auto& file : root.findChildFiles (juce::File::findFiles, true))
            paths.add (file.getRelativePathFrom (root));

        paths.sort (false);
        return paths;
    }

    // Quotes, ampersands, angle brackets and non-ASCII text are all written as entities.
    const juce::String uiConfig =
        juce::String::fromUTF8 ("{\"theme\":\"dark\",\"note\":\"<R&B> \u4e2d\u6587\"}");
    // Must stay above `music`: members are initialized in the order of their declaration, and
    // `music` is derived from this one.
    const juce::File root = velto::test::makeTemporaryFolderName ("velto-presets");
    const juce::File music = root.getChildFile ("Music");
    VeltoLmAudioProcessor processor;
};

TEST_F (UserPresetTest, SaveListLoadRoundTrip)
{
    const auto name = juce::String::fromUTF8 ("Vocal & \"Take\" 3 \u4eba\u58f0");
    ASSERT_TRUE (save (name));
    EXPECT_TRUE (presetFolder().getChildFile (name + ".eqpreset").existsAsFile());
    EXPECT_EQ (list(), name);

    VeltoLmAudioProcessor other;
    // Gives the second instance a setting and an undo step of its own, so that the load has
    // something to overwrite and a history to clear.
    setParameter (other, "band1_gain", 4.0f);
    other.valueTreeState.copyState();
    ASSERT_TRUE (other.undoManager.canUndo());

    ASSERT_TRUE (load (other, name));

    EXPECT_EQ (allParameterValues (other), allParameterValues (processor));
    EXPECT_EQ (other.linearPhaseQuality.load(), 2);
    EXPECT_EQ (other.linearPhaseLegacyMask.load(), 6u);

    const auto& state = other.valueTreeState.state;
    EXPECT_EQ (state.getType().toString(), "Parameters");
    EXPECT_EQ (static_cast<int> (state["linearPhaseVersion"]), 1);
    EXPECT_EQ (state["ui_web_config"].toString(), uiConfig);
    // The preset was saved under another name. This property belongs to the tree and comes back as
    // SetUp left it; the name used for saving goes into presetName.
    EXPECT_EQ (state["ui_preset_name"].toString(), "Mix");
    EXPECT_FALSE (other.undoManager.canUndo());
    EXPECT_FALSE (other.undoManager.canRedo());
}

TEST_F (UserPresetTest, NameWithDotsIsListedWhole)
{
    ASSERT_TRUE (save ("Master v1.2"));
    // Only the .eqpreset suffix may go. Cutting at the first dot would list "Master v1".
    EXPECT_EQ (list(), "Master v1.2");
}

TEST_F (UserPresetTest, SavingAgainReplacesTheFile)
{
    ASSERT_TRUE (save ("Mix"));
    setParameter (processor, "band4_gain", 9.0f);
    ASSERT_TRUE (save ("Mix"));

    VeltoLmAudioProcessor other;
    ASSERT_TRUE (load (other, "Mix"));
    // The first save held -3.5, so 9 shows that the second one replaced it.
    EXPECT_FLOAT_EQ (getParameter (other, "band4_gain"), 9.0f);

    // Nothing of the temporary file is left beside the preset.
    EXPECT_EQ (allFiles().joinIntoString ("|"), "Music/Velto EQ/Presets/Mix.eqpreset");
}

TEST_F (UserPresetTest, FileTextIsIndentedXmlWithCrLf)
{
    ASSERT_TRUE (save ("Bytes"));
    juce::MemoryBlock bytes;
    // Read as raw bytes, because the line ends themselves are under test.
    ASSERT_TRUE (presetFolder().getChildFile ("Bytes.eqpreset").loadFileAsData (bytes));
    const auto text = bytes.toString();

    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Parameters "));
    EXPECT_TRUE (text.endsWith ("\r\n</Parameters>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n  <PARAM id=\"band1_enabled\" value=\"0.0\"/>\r\n"));
    // With every CRLF pair removed, no CR or LF may remain, so a lone one anywhere in the file
    // fails here.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1);

    // The root keeps the tree's own properties first, then the two that saving adds.
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    const auto count = xml->getNumAttributes();
    // The checks below index with count - 2 and count - 1, so a short list has to stop the test
    // first.
    ASSERT_GE (count, 6);
    EXPECT_EQ (xml->getAttributeName (0), "linearPhaseVersion");
    EXPECT_EQ (xml->getAttributeName (count - 2), "presetName");
    EXPECT_EQ (xml->getAttributeValue (count - 2), "Bytes");
    EXPECT_EQ (xml->getAttributeName (count - 1), "schemaVersion");
    EXPECT_EQ (xml->getAttributeValue (count - 1), "1.1");
    // The tree holds a PARAM child for each parameter, so adding or removing a parameter changes
    // this number.
    EXPECT_EQ (xml->getNumChildElements(), 371);
}

TEST_F (UserPresetTest, LegacyPresetsAreCopiedOnceWhenTheFolderIsMade)
{
    ASSERT_TRUE (legacyFolder().createDirectory());
    legacyFolder().getChildFile ("Old One.eqpreset").replaceWithText ("<Parameters/>");
    legacyFolder().getChildFile ("Old Two.eqpreset").replaceWithText ("<Parameters/>");
    // A folder with the preset suffix and a file without it: neither may be copied, although both
    // lie beside real presets.
    legacyFolder().getChildFile ("Folder.eqpreset").createDirectory();
    legacyFolder().getChildFile ("notes.txt").replaceWithText ("-");

    // This first listing makes the preset folder and does the copying, so the legacy files have to
    // be in place before it.
    EXPECT_EQ (list(), "Old One|Old Two");
    EXPECT_FALSE (presetFolder().getChildFile ("Folder.eqpreset").exists());
    EXPECT_FALSE (presetFolder().getChildFile ("notes.txt").exists());

    // Once the folder exists the old one is not looked at again ...
    legacyFolder().getChildFile ("Old Three.eqpreset").replaceWithText ("<Parameters/>");
    EXPECT_EQ (list(), "Old One|Old Two");

    // ... until the user throws the folder away.
    ASSERT_TRUE (presetFolder().deleteRecursively());
    EXPECT_EQ (list(), "Old One|Old Three|Old Two");
}

TEST_F (UserPresetTest, ListingOffersOnlyLoadablePresets)
{
    // Besides returning nothing, this call makes the folder that the files written below need.
    EXPECT_EQ (list(), "");
    EXPECT_TRUE (presetFolder().isDirectory());

    presetFolder().getChildFile ("Kept.eqpreset").replaceWithText ("<Parameters/>");
    presetFolder().getChildFile ("Folder.eqpreset").createDirectory();
    // This file and the next are regular files with the right suffix, but their names would be
    // "bad:name" and an empty one. Loading refuses a colon and an empty name, so listing them
    // would offer presets that cannot be opened.
    presetFolder().getChildFile ("bad:name.eqpreset").replaceWithText ("<Parameters/>");
    presetFolder().getChildFile (".eqpreset").replaceWithText ("<Parameters/>");
    presetFolder().getChildFile ("readme.txt").replaceWithText ("-");

    EXPECT_EQ (list(), "Kept");
}

TEST_F (UserPresetTest, OnlyRegularFilesAreReadOrCopied)
{
    // Reading a pipe would wait for a writer that never comes, freezing the host.
    ASSERT_TRUE (legacyFolder().createDirectory());
    // The first pipe lies in the legacy folder, where the one-time copy would meet it.
    ASSERT_EQ (::mkfifo (legacyFolder().getChildFile ("Pipe.eqpreset").getFullPathName().toRawUTF8(), 0600),
               0);
    legacyFolder().getChildFile ("Old.eqpreset").replaceWithText ("<Parameters/>");

    EXPECT_EQ (list(), "Old");
    EXPECT_FALSE (presetFolder().getChildFile ("Pipe.eqpreset").exists());

    // The listing above has made the preset folder, so this second pipe lies where listing and
    // loading look directly.
    ASSERT_EQ (::mkfifo (presetFolder().getChildFile ("Pipe.eqpreset").getFullPathName().toRawUTF8(), 0600),
               0);
    EXPECT_EQ (list(), "Old");
    EXPECT_FALSE (load (processor, "Pipe"));
}

TEST_F (UserPresetTest, RefusedFilesChangeNothing)
{
    struct Case
    {
        const char* label;
        const char* text; // nullptr: a folder of that name
    };

    // Where a text sets band4_gain it says 1, against the fixture's -3.5, so even a partial load
    // would change the values compared below.
    const Case cases[] = {
        {"unfinished", "<Parameters linearPhaseVersion=\"1\"><PARAM id=\"band4_gain\" value=\"1\"/>"},
        {"empty", ""},
        {"not xml", "band4_gain=1"},
        {"foreign root", "<Other schemaVersion=\"1.1\"><PARAM id=\"band4_gain\" value=\"1\"/></Other>"},
        {"a folder", nullptr},
    };

    ASSERT_TRUE (presetFolder().createDirectory());
    // Flushes the parameters into the tree, which gives the undo history a step to lose and brings
    // the tree up to date before it is recorded.
    processor.valueTreeState.copyState();
    ASSERT_TRUE (processor.undoManager.canUndo());
    const auto before = allParameterValues (processor);
    // A separate copy of the tree. Keeping a reference to the live one would compare it with
    // itself.
    const auto stateBefore = processor.valueTreeState.copyState();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto file = presetFolder().getChildFile (juce::String (c.label) + ".eqpreset");

        if (c.text != nullptr)
            ASSERT_TRUE (file.replaceWithText (c.text));
        else
            ASSERT_TRUE (file.createDirectory());

        EXPECT_FALSE (load (processor, c.label));
        EXPECT_EQ (allParameterValues (processor), before);
        EXPECT_TRUE (processor.valueTreeState.state.isEquivalentTo (stateBefore));
        // A successful load clears the history, so a step that is still there shows that the
        // refusal came before the state was replaced.
        EXPECT_TRUE (processor.undoManager.canUndo());
    }

    // A valid name without a file is refused like the unreadable ones.
    EXPECT_FALSE (load (processor, "never saved"));
}

TEST_F (UserPresetTest, DeeplyNestedFilesAreRefusedBeforeParsing)
{
    // Deep enough to overflow the parser's recursion on the host's stack. The parser goes on
    // after a malformed tag, so a stray quote or entity must not hide the nesting either.
    const auto deep = juce::String::repeatedString ("<b>", 200000);
    // Quotes can mislead a depth check. In "entity past the quote", a scan that goes by quotes
    // takes `deep` for the value of c. A parser that reads the entity on to the semicolon ends a
    // at the next double quote and the tag at the following bracket, and then meets `deep` as real
    // elements. The last case is not deep at all, but a document type is refused as well.
    const struct
    {
        const char* label;
        juce::String text;
    } cases[] = {
        {"plain", "<Parameters schemaVersion=\"1.1\">" + deep},
        {"stray quote", "<Parameters schemaVersion=\"1.1\"><a '>" + deep},
        {"nameless attribute", "<Parameters schemaVersion=\"1.1\"><a =\"" + deep + "\">"},
        {"entity past the quote", "<Parameters a=\"&z\" c='" + juce::String (";\">") + deep + "'>"},
        {"document type",
         "<!DOCTYPE Parameters [<!ENTITY e \"x\">]><Parameters schemaVersion=\"1.1\">&e;</Parameters>"},
    };

    ASSERT_TRUE (presetFolder().createDirectory());
    const auto before = allParameterValues (processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ASSERT_TRUE (
            presetFolder().getChildFile (juce::String (c.label) + ".eqpreset").replaceWithText (c.text));
        EXPECT_FALSE (load (processor, c.label));
        EXPECT_EQ (allParameterValues (processor), before);
    }

    // Comments, declarations, entities and quoted markup do not count as nesting.
    presetFolder()
        .getChildFile ("Shallow.eqpreset")
        .replaceWithText ("<?xml version=\"1.0\"?>\n<!-- <a><b><c> --><Parameters schemaVersion='1.1' "
                          "note=\"<x><y> &amp;&#20013;&#x4e2d;&QUOT;\">" +
                          juce::String::repeatedString ("<PARAM id=\"band2_gain\" value=\"2\"/>", 100) +
                          "<![CDATA[<z>]]></Parameters>");
    // The hundred PARAM tags close themselves and are siblings, so each must leave the depth as it
    // found it.
    EXPECT_TRUE (load (processor, "Shallow"));
    EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), 2.0f);
}

TEST_F (UserPresetTest, EarlierRootTagsLoadAsParameters)
{
    ASSERT_TRUE (presetFolder().createDirectory());
    presetFolder()
        .getChildFile ("Old.eqpreset")
        .replaceWithText ("<veltolmPARAMETERS schemaVersion=\"1.1\" linearPhaseVersion=\"1\"><PARAM "
                          "id=\"band2_gain\" value=\"4\"/>"
                          "</veltolmPARAMETERS>");

    ASSERT_TRUE (load (processor, "Old"));
    // The old root tag is only accepted on reading; the live tree keeps its current type.
    EXPECT_EQ (processor.valueTreeState.state.getType().toString(), "Parameters");
    EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), 4.0f);
    // The file does not mention this parameter, so it keeps the live value from SetUp.
    EXPECT_FLOAT_EQ (getParameter (processor, "band4_gain"), -3.5f);
    // The file has a linear-phase version but no mask, which gives 0 and not the 6 that SetUp had
    // put in the tree.
    EXPECT_EQ (processor.linearPhaseLegacyMask.load(), 0u);
}

TEST_F (UserPresetTest, ValueThatIsNoNumberKeepsTheCurrentSetting)
{
    ASSERT_TRUE (presetFolder().createDirectory());
    presetFolder()
        .getChildFile ("NaN.eqpreset")
        .replaceWithText ("<Parameters schemaVersion=\"1.1\"><PARAM id=\"band4_gain\" value=\"nan\"/>"
                          "<PARAM id=\"band2_gain\" value=\"4\"/></Parameters>");

    ASSERT_TRUE (load (processor, "NaN"));
    EXPECT_FLOAT_EQ (getParameter (processor, "band4_gain"), -3.5f);
    // The raw atomic is checked beside the parameter, since a NaN could reach one and not the
    // other. A NaN in either fails, because it compares equal to nothing.
    EXPECT_FLOAT_EQ (processor.valueTreeState.getRawParameterValue ("band4_gain")->load(), -3.5f);
    // The bad entry is skipped by itself; the rest of the file still loads.
    EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), 4.0f);
}

TEST_F (UserPresetTest, SixBandPresetIsUpgradedThroughRootMarksOnly)
{
    // Bands 8 and 2 are switched on in the live parameters, so that root marks of 0 for them would
    // show if they reached the parameters.
    setParameter (processor, "band8_present", 1.0f);
    setParameter (processor, "band2_present", 1.0f);
    ASSERT_TRUE (presetFolder().createDirectory());
    presetFolder()
        .getChildFile ("Six.eqpreset")
        .replaceWithText ("<Parameters band2_present=\"0\"><PARAM id=\"band1_present\" value=\"1\"/>"
                          "<PARAM id=\"band9_present\" value=\"1\"/></Parameters>");

    ASSERT_TRUE (load (processor, "Six"));

    const auto& state = processor.valueTreeState.state;
    // The file has no root mark for band 1, so the upgrade adds one with the number 1.0, as it
    // does for band 6.
    EXPECT_EQ (state["band1_present"], juce::var (1.0));
    // This mark was in the file and is kept as its text "0", not replaced by the 1.0 that the
    // other early bands get.
    EXPECT_EQ (state["band2_present"].toString(), "0");
    EXPECT_EQ (state["band6_present"], juce::var (1.0));

    // Bands 7 to 24 lie beyond the six and are marked absent and disabled. That includes band 9,
    // although its PARAM entry in the same file says 1.
    for (int band = 7; band <= 24; ++band)
    {
        EXPECT_EQ (state[juce::Identifier ("band" + juce::String (band) + "_present")], juce::var (0.0));
        EXPECT_EQ (state[juce::Identifier ("band" + juce::String (band) + "_enabled")], juce::var (0.0));
    }

    // The parameters follow the file's entries, or keep what they had.
    EXPECT_FLOAT_EQ (getParameter (processor, "band1_present"), 1.0f);
    EXPECT_FLOAT_EQ (getParameter (processor, "band2_present"), 1.0f);
    EXPECT_FLOAT_EQ (getParameter (processor, "band8_present"), 1.0f);
    // Mark and parameter disagree on purpose: the root says 0 for band 9, while the parameter
    // follows the PARAM entry.
    EXPECT_FLOAT_EQ (getParameter (processor, "band9_present"), 1.0f);
    EXPECT_FLOAT_EQ (getParameter (processor, "band4_gain"), -3.5f);

    // Without a linear-phase version every band's dynamics start paused.
    EXPECT_EQ (processor.linearPhaseLegacyMask.load(), 0xFFFFFFu);
    EXPECT_EQ (processor.linearPhaseQuality.load(), 0);
}

TEST_F (UserPresetTest, NamesThatCouldLeaveTheFolderAreRefused)
{
    ASSERT_TRUE (presetFolder().createDirectory());
    // A loadable preset one level above the folder. If names were simply joined to the path,
    // "../outside" would find it and the load would succeed.
    music.getChildFile ("Velto EQ").getChildFile ("outside.eqpreset").replaceWithText ("<Parameters/>");
    const auto filesBefore = allFiles();

    // Covers the empty name, the two directory names, both kinds of slash, the colon of a drive
    // letter and control characters, including 0x7f, which lies above the printable range.
    for (const auto* name :
         {"", ".", "..", "../outside", "a/b", "a\\b", "C:x", "tab\there", "line\nbreak", "del\x7f"})
    {
        SCOPED_TRACE (juce::String (name).quoted());
        EXPECT_FALSE (velto::isValidPresetName (name));
        EXPECT_FALSE (save (name));
        EXPECT_FALSE (load (processor, name));
    }

    EXPECT_EQ (allFiles(), filesBefore);
    // Two leading dots are harmless in a longer name; only "." and ".." as whole names are
    // refused.
    EXPECT_TRUE (velto::isValidPresetName ("..Almost"));
    EXPECT_TRUE (velto::isValidPresetName ("Kick & Snare (v2.1)"));
}

TEST_F (UserPresetTest, NoMusicFolderMeansNoPresetFolder)
{
    // There are two ways to have no music folder, an empty optional and a default-constructed File
    // without a path, and both must give the same answers.
    for (const auto& none : {std::optional<juce::File>(), std::optional<juce::File> (juce::File())})
    {
        EXPECT_FALSE (velto::getPresetFolder (none).has_value());
        EXPECT_TRUE (velto::listUserPresets (none).isEmpty());
        EXPECT_FALSE (velto::saveUserPreset ("Mix", processor.valueTreeState, none));
        EXPECT_FALSE (velto::loadUserPreset ("Mix", processor.valueTreeState, none));
    }
}

TEST_F (UserPresetTest, SaveFailsWhereNoFolderCanBeMade)
{
    // A file where the music folder should be: nothing can be created below it.
    ASSERT_TRUE (music.replaceWithText ("-"));
    EXPECT_FALSE (save ("Mix"));
    // Listing has no way to report the failure, so it comes back empty.
    EXPECT_EQ (list(), "");
}
} // namespace

namespace
{
TEST (UserPresetDefaultFolderTest, PresetsLiveInTheUsersMusicFolder)
{
    // Declared before the processor, so it is in place before the first lookup of the default
    // folder and outlives the processor.
    velto::test::ScopedEditorEnvironment environment;
    VeltoLmAudioProcessor processor;

    // The calls here leave out the folder argument, so they test the default lookup that the
    // fixture's tests bypass.
    ASSERT_TRUE (velto::saveUserPreset ("Home", processor.valueTreeState));
    EXPECT_TRUE (environment.getPresetFolder().getChildFile ("Home.eqpreset").existsAsFile());
    EXPECT_EQ (velto::listUserPresets().joinIntoString ("|"), "Home");
    EXPECT_TRUE (velto::loadUserPreset ("Home", processor.valueTreeState));

    // A user without a home has no music folder, so nothing is written anywhere.
    environment.set ("HOME", "");
    EXPECT_FALSE (velto::getPresetFolder().has_value());
    EXPECT_FALSE (velto::saveUserPreset ("Nowhere", processor.valueTreeState));
    EXPECT_TRUE (velto::listUserPresets().isEmpty());
}
} // namespace
