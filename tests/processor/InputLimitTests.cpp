#include "processor/UserPresets.h"
#include "processor/XmlNesting.h"
#include "tests/support/ProcessorTestHelpers.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

// The limits on what is read from outside, checked where they bite: one step inside and one
// step past.
namespace
{
using namespace velto::test;

constexpr int nestingLimit = 32; // a state or preset is two levels deep; this leaves plenty

/** A state document that nests `depth` elements deep, the root counting as the first, and sets
    band 2's gain to 7 dB when it is read. */
juce::String nestedDocument (int depth)
{
    const auto inner = depth - 1;
    return "<Parameters schemaVersion=\"1.1\"><PARAM id=\"band2_gain\" value=\"7\"/>" +
           juce::String::repeatedString ("<a>", inner) + juce::String::repeatedString ("</a>", inner) +
           "</Parameters>";
}

// A music folder of our own, so that the user's real presets are never touched.
class InputLimitTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (presetFolder().createDirectory());
        setParameter (processor, "band2_gain", -1.0f);
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File presetFolder() const { return music.getChildFile ("Velto EQ").getChildFile ("Presets"); }

    const juce::File root = makeTemporaryFolderName ("velto-limits");
    const juce::File music = root.getChildFile ("Music");
    VeltoLmAudioProcessor processor;
};

TEST_F (InputLimitTest, StatesAndPresetsAreReadUpToTheNestingLimitAndRefusedPastIt)
{
    const struct
    {
        int depth;
        bool accepted;
    } cases[] = {{nestingLimit, true}, {nestingLimit + 1, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("depth " + juce::String (c.depth));
        const auto expectedGain = c.accepted ? 7.0f : -1.0f;

        setParameter (processor, "band2_gain", -1.0f);
        const auto block = makeStateBlock (nestedDocument (c.depth));
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), expectedGain) << "state";

        setParameter (processor, "band2_gain", -1.0f);
        ASSERT_TRUE (
            presetFolder().getChildFile ("Deep.eqpreset").replaceWithText (nestedDocument (c.depth)));
        EXPECT_EQ (velto::loadUserPreset ("Deep", processor.valueTreeState, music), c.accepted) << "preset";
        EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), expectedGain) << "preset";
    }
}

// A document type declaration can define entities that expand into markup no scan of the text
// sees, so none is read before the root or within it (the parser stops at the root's end); a
// CDATA section is text, which only the root can hold. Each refusal stands beside the nearest
// form that is read.
TEST_F (InputLimitTest, DocumentTypesAndCDataOutsideTheRootAreRefusedBeforeParsing)
{
    const juce::String declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const juce::String root = "<Parameters schemaVersion=\"1.1\">";
    const juce::String param = "<PARAM id=\"band2_gain\" value=\"7\"/>";
    const juce::String end = "</Parameters>";
    const auto plain = root + param + end;

    const struct
    {
        const char* name;
        juce::String text;
        bool accepted;
    } cases[] = {
        {"plain", plain, true},
        {"after a declaration", declaration + plain, true},
        {"after a comment", "<!-- Velto EQ -->" + plain, true},
        {"document type before the root", "<!DOCTYPE Parameters>" + plain, false},
        {"document type after a declaration", declaration + "<!DOCTYPE Parameters>\n" + plain, false},
        {"document type after a comment", "<!-- Velto EQ --><!DOCTYPE Parameters>" + plain, false},
        {"document type defining an entity it does not use",
         "<!DOCTYPE Parameters [<!ENTITY g \"7\">]>" + plain, false},
        {"document type defining an entity that sets the gain",
         "<!DOCTYPE Parameters [<!ENTITY g \"7\">]>" + root + "<PARAM id=\"band2_gain\" value=\"&g;\"/>" +
             end,
         false},
        {"document type defining markup", "<!DOCTYPE Parameters [<!ENTITY p \"<a><a></a></a>\">]>" + plain,
         false},
        {"document type inside the root", root + "<!DOCTYPE Parameters>" + param + end, false},
        {"document type inside a child",
         root + "<PARAM id=\"band2_gain\" value=\"7\"><!DOCTYPE x></PARAM>" + end, false},
        {"CDATA inside the root", root + "<![CDATA[<a>]]>" + param + end, true},
        {"CDATA inside a child", root + "<PARAM id=\"band2_gain\" value=\"7\"><![CDATA[&z;]]></PARAM>" + end,
         true},
        {"CDATA before the root", "<![CDATA[<a>]]>" + plain, false},
        {"CDATA after a declaration", declaration + "<![CDATA[x]]>" + plain, false},
        {"CDATA after a comment", "<!-- Velto EQ --><![CDATA[x]]>" + plain, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto expectedGain = c.accepted ? 7.0f : -1.0f;

        // Refused by the scan itself, before the framework's parser sees any of it.
        EXPECT_EQ (velto::isXmlNestingWithinLimit (c.text.toStdString(), nestingLimit), c.accepted);

        setParameter (processor, "band2_gain", -1.0f);
        const auto block = makeStateBlock (c.text);
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), expectedGain) << "state";

        setParameter (processor, "band2_gain", -1.0f);
        ASSERT_TRUE (presetFolder().getChildFile ("Typed.eqpreset").replaceWithText (c.text));
        EXPECT_EQ (velto::loadUserPreset ("Typed", processor.valueTreeState, music), c.accepted) << "preset";
        EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), expectedGain) << "preset";

        // Into either A/B slot: after switching away and back, the slot holds what was read, or
        // what it held before when nothing was.
        for (const auto slot : {SnapshotSlot::a, SnapshotSlot::b})
        {
            const auto other = slot == SnapshotSlot::a ? SnapshotSlot::b : SnapshotSlot::a;
            processor.selectSnapshot (slot);
            setParameter (processor, "band2_gain", -1.0f);
            processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            processor.selectSnapshot (other);
            setParameter (processor, "band2_gain", -1.0f);
            EXPECT_EQ (velto::loadUserPreset ("Typed", processor.valueTreeState, music), c.accepted);
            processor.selectSnapshot (slot);
            EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), expectedGain)
                << "state in slot " << static_cast<int> (slot);
            processor.selectSnapshot (other);
            EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), expectedGain)
                << "preset in slot " << static_cast<int> (other);
        }

        processor.selectSnapshot (SnapshotSlot::none);
    }
}

TEST_F (InputLimitTest, NoControlCharacterEntersAPresetName)
{
    std::vector<juce::juce_wchar> controls;

    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        controls.push_back (c);

    controls.push_back (0x7f);

    for (const auto c : controls)
    {
        const auto name = "Mix" + juce::String::charToString (c) + "Down";
        SCOPED_TRACE ("character " + juce::String (static_cast<int> (c)));

        EXPECT_FALSE (velto::isValidPresetName (name));
        EXPECT_FALSE (velto::saveUserPreset (name, processor.valueTreeState, music));
        EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

        // A file named so by other means is neither offered nor loaded.
        const auto planted = presetFolder().getChildFile (name + ".eqpreset");
        ASSERT_TRUE (planted.replaceWithText (nestedDocument (2)));
        EXPECT_TRUE (velto::listUserPresets (music).isEmpty());
        EXPECT_FALSE (velto::loadUserPreset (name, processor.valueTreeState, music));
        EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), -1.0f);
        ASSERT_TRUE (planted.deleteFile());
    }

    // The printable characters next to them are names like any other.
    for (const auto* name : {"Mix Down", "Mix~Down"})
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE (velto::saveUserPreset (name, processor.valueTreeState, music));
        EXPECT_TRUE (velto::listUserPresets (music).contains (name));
    }
}
} // namespace
