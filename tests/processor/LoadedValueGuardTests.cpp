/*
 * Loads small parameter documents through three routes that replace the live state and checks that
 * malformed, duplicate or out-of-range values cannot leave a parameter in a bad state. The
 * fixture's load turns one text into a host state block, a preset file or a snapshot, so the same
 * table of cases runs against each route. Live values are set before each load, because an
 * unusable entry is expected to leave them standing. Afterwards the parameter is read back and the
 * state saved again, to show that both agree on one value.
 */
#include "processor/PluginState.h"
#include "processor/UserPresets.h"
#include "tests/support/ProcessorTestHelpers.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
using namespace velto::test;

// The three ways a whole tree replaces the live state: a project's state, a user preset and
// an A/B switch.
enum class Path
{
    projectState,
    userPreset,
    snapshot
};

const char* pathName (Path path)
{
    // There is no default label, so a compiler can warn when a new enumerator has no case here.
    // The return after the switch covers a value outside the enum.
    switch (path)
    {
    case Path::projectState:
        return "project state";
    case Path::userPreset:
        return "user preset";
    case Path::snapshot:
        return "A/B switch";
    }

    return "";
}

class LoadedValueGuard : public testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture member holds just a name; the folder comes into being here and is removed in
        // TearDown. A failed assertion in SetUp keeps the test body from running.
        ASSERT_TRUE (music.createDirectory());
        // These differ from the 0 dB defaults, so a value that was kept can be told from one that
        // was reset.
        setParameter (processor, "band4_gain", -3.5f);
        setParameter (processor, "input_gain_r", 2.0f);
    }

    void TearDown() override { music.deleteRecursively(); }

    // Loads a document of the given PARAM entries along the path.
    void load (Path path, const juce::String& entries)
    {
        // The entries become direct children of the root, in the order given, which is what the
        // duplicate cases depend on.
        const auto text =
            "<Parameters schemaVersion=\"1.1\" linearPhaseVersion=\"1\">" + entries + "</Parameters>";

        switch (path)
        {
        case Path::projectState:
        {
            const auto block = makeStateBlock (text);
            processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            break;
        }
        case Path::userPreset:
        {
            const auto folder = music.getChildFile ("Velto EQ").getChildFile ("Presets");
            ASSERT_TRUE (folder.createDirectory());
            // Each case overwrites the same file, so one preset name serves the whole table. The
            // folder and extension must match where loadUserPreset looks below the root passed to
            // it.
            ASSERT_TRUE (folder.getChildFile ("Guard.eqpreset").replaceWithText (text));
            ASSERT_TRUE (velto::loadUserPreset ("Guard", processor.valueTreeState, music));
            break;
        }
        case Path::snapshot:
        {
            // Slot A is the live one, so the switch replaces the live state once.
            processor.activeSnapshot = SnapshotSlot::a;
            // parseXML returns null for text it cannot parse, and the result is dereferenced at
            // once, so the entries of a new case must be well-formed XML even when their values
            // are nonsense.
            processor.snapshotB = juce::ValueTree::fromXml (*juce::parseXML (text));
            processor.selectSnapshot (SnapshotSlot::b);
            break;
        }
        }
    }

    // The entries a re-save writes for an id.
    std::vector<juce::String> savedEntries (const juce::String& id)
    {
        // The state goes through the same binary form a host would store and is then unpacked to
        // XML, so the test sees what was written rather than the live tree.
        const auto block = saveState (processor);
        const auto xml =
            juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        // A list instead of a single value lets the caller notice an id that was written twice or
        // not at all.
        std::vector<juce::String> values;

        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                values.push_back (child->getStringAttribute ("value"));

        return values;
    }

    // One processor serves all cases within a test, so a case must set the live values it relies
    // on.
    VeltoLmAudioProcessor processor;
    juce::File music = makeTemporaryFolderName ("velto-loaded-values");
};

// The last entry for an id decides: inf, 1, -2 gives -2, while 5 followed by nan keeps the live
// -3.5 and does not fall back to 5. Text that is not wholly a finite number counts as no value, so
// 3dB is not read as 3. A finite number outside the range goes to the nearest end: a gain of 100
// becomes 24, a frequency of 0 becomes 20.
struct EntryCase
{
    const char* name;
    const char* entries;
    const char* id;
    float expected; // the real value the parameter takes
};

// -3.5 and 2 are the live values before each load.
const EntryCase entryCases[] = {
    {"duplicate whose last entry is NaN",
     "<PARAM id=\"band4_gain\" value=\"5\"/><PARAM id=\"band4_gain\" value=\"nan\"/>", "band4_gain", -3.5f},
    {"duplicate whose first entry is NaN",
     "<PARAM id=\"band4_gain\" value=\"nan\"/><PARAM id=\"band4_gain\" value=\"5\"/>", "band4_gain", 5.0f},
    {"duplicate input gain R",
     "<PARAM id=\"input_gain_r\" value=\"1\"/><PARAM id=\"input_gain_r\" value=\"nan\"/>", "input_gain_r",
     2.0f},
    {"three entries, the last valid",
     "<PARAM id=\"band4_gain\" value=\"inf\"/><PARAM id=\"band4_gain\" value=\"1\"/><PARAM id=\"band4_gain\" "
     "value=\"-2\"/>",
     "band4_gain", -2.0f},
    {"+inf", "<PARAM id=\"band4_gain\" value=\"inf\"/>", "band4_gain", -3.5f},
    {"-inf", "<PARAM id=\"band4_gain\" value=\"-inf\"/>", "band4_gain", -3.5f},
    {"overflow to infinity", "<PARAM id=\"band4_gain\" value=\"1e999\"/>", "band4_gain", -3.5f},
    {"text", "<PARAM id=\"band4_gain\" value=\"loud\"/>", "band4_gain", -3.5f},
    {"number with trailing text", "<PARAM id=\"band4_gain\" value=\"3dB\"/>", "band4_gain", -3.5f},
    {"empty value", "<PARAM id=\"band4_gain\" value=\"\"/>", "band4_gain", -3.5f},
    {"no value", "<PARAM id=\"band4_gain\"/>", "band4_gain", -3.5f},
    {"above the range", "<PARAM id=\"band4_gain\" value=\"100\"/>", "band4_gain", 24.0f},
    {"far below the range", "<PARAM id=\"band4_gain\" value=\"-1e30\"/>", "band4_gain", -24.0f},
    {"frequency of 0", "<PARAM id=\"band4_freq\" value=\"0\"/>", "band4_freq", 20.0f},
    {"choice beyond its last", "<PARAM id=\"band4_type\" value=\"9\"/>", "band4_type", 4.0f},
    {"plain valid value", "<PARAM id=\"band4_gain\" value=\" 4.5 \"/>", "band4_gain", 4.5f},
};

TEST_F (LoadedValueGuard, TheAppliedEntryIsTheCheckedOneOnEveryPath)
{
    for (const auto path : {Path::projectState, Path::userPreset, Path::snapshot})
    {
        for (const auto& c : entryCases)
        {
            SCOPED_TRACE (std::string (pathName (path)) + ": " + c.name);
            // The case before may have moved these: the three-entry case leaves a gain of -2, and
            // the +inf case after it expects -3.5.
            setParameter (processor, "band4_gain", -3.5f);
            setParameter (processor, "input_gain_r", 2.0f);
            load (path, c.entries);

            auto* parameter = processor.valueTreeState.getParameter (c.id);
            const auto value = getParameter (processor, c.id);
            EXPECT_FLOAT_EQ (value, c.expected);
            // This is the normalised value. A NaN fails both comparisons, so it cannot slip
            // through.
            EXPECT_TRUE (parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f)
                << parameter->getValue();

            // Saved again, the state holds the one value the parameter has.
            const auto saved = savedEntries (c.id);
            // Must be fatal, since front() on an empty vector is undefined.
            ASSERT_EQ (saved.size(), 1u);
            EXPECT_FLOAT_EQ (saved.front().getFloatValue(), c.expected) << saved.front();

            // One bad entry must not spread, so the other parameters are checked as well.
            for (auto* p : processor.getParameters())
                EXPECT_TRUE (std::isfinite (p->getValue())) << p->getName (100);
        }
    }
}

// A toggle the host left between its steps reads what the loaded state holds, exactly.
TEST_F (LoadedValueGuard, TogglesReadExactlyWhatTheStateHolds)
{
    for (const auto path : {Path::projectState, Path::userPreset, Path::snapshot})
    {
        for (const auto stateValue : {0, 1})
        {
            SCOPED_TRACE (std::string (pathName (path)) + ", state value " + std::to_string (stateValue));
            // The two toggles get different off-step values, so the check does not hang on one
            // particular fraction.
            auto* enabled = processor.valueTreeState.getParameter ("band1_enabled");
            auto* bypass = processor.valueTreeState.getParameter ("global_bypass");
            // Both on the same side of 0.5 as the state's value: no change reaches the parameters.
            enabled->setValueNotifyingHost (stateValue == 1 ? 0.68f : 0.32f);
            bypass->setValueNotifyingHost (stateValue == 1 ? 0.91f : 0.09f);

            const auto text = juce::String (stateValue);
            load (path, "<PARAM id=\"band1_enabled\" value=\"" + text +
                            "\"/><PARAM id=\"global_bypass\" value=\"" + text + "\"/>");

            // Compared exactly: with a state value of 1, a leftover 0.68 would still count as on
            // but is not what the state holds.
            EXPECT_EQ (enabled->getValue(), static_cast<float> (stateValue));
            EXPECT_EQ (bypass->getValue(), static_cast<float> (stateValue));
        }
    }
}
} // namespace
