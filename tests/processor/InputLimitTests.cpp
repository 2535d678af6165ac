#include "processor/UserPresets.h"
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
