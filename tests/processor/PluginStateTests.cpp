/*
 * Checks the layout of a saved state block, which blocks the processor accepts, and how older
 * states are brought up to date as they load. The fixture tests go through the whole processor:
 * they edit parameters, save a block or build one by hand, load it with setStateInformation, then
 * read back the parameters, the live tree and the undo history. The MigrateState and
 * ResetLinearPhaseState tests call the tree functions directly on small trees, so a failure there
 * points at the function and not at the load path. The last test covers the atomics that follow
 * the root properties.
 */
#include "processor/PluginState.h"
#include "tests/support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
using namespace velto::test;

// Gives states a form that can be compared as text. A block that cannot be read gives an empty
// string.
juce::String stateXml (const juce::MemoryBlock& block)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    return xml != nullptr ? xml->toString() : juce::String();
}

// Saves and parses in one step. The caller owns the element, which is null when the block cannot
// be read.
std::unique_ptr<juce::XmlElement> stateElement (VeltoLmAudioProcessor& processor)
{
    const auto block = saveState (processor);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

// An edited instance whose state must survive every refused load.
class PluginStateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        setParameter (processor, "band3_gain", 5.5f);
        setParameter (processor, "band3_present", 1.0f);
        setParameter (processor, "eq_mode", 1.0f);
        // Edits recorded after this call go into a transaction of their own, apart from the ones
        // before it.
        processor.undoManager.beginNewTransaction();
        setParameter (processor, "band4_q", 3.0f);
    }

    VeltoLmAudioProcessor processor;
};

TEST_F (PluginStateTest, BlockLayoutAndRootAttributes)
{
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    // The layout is four bytes of magic number, four of text length, the text, then one zero byte.
    // That is nine bytes around the text, so 100 bytes of XML make a block of 109. This check
    // stops the test before the reads below could run past a shorter block.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8),
                                              static_cast<int> (block.getSize() - 9));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // Drops everything up to and including the declaration's "?>", since the rule of no line
    // breaks covers just what follows it.
    EXPECT_FALSE (text.fromFirstOccurrenceOf ("?>", false, false).containsAnyOf ("\r\n"));

    const auto xml = stateElement (processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getStringAttribute ("schemaVersion"), "1.1");
    // A default of -1 tells a missing attribute from a stored 0, which matters for the mask and
    // the quality below.
    EXPECT_EQ (xml->getIntAttribute ("linearPhaseVersion", -1), 1);
    EXPECT_EQ (xml->getIntAttribute ("linearPhaseLegacyMask", -1), 0);
    EXPECT_EQ (xml->getIntAttribute ("linearPhaseQuality", -1), 0);
    EXPECT_EQ (xml->getNumChildElements(), 371);
}

TEST_F (PluginStateTest, RoundTripIntoAFreshInstance)
{
    // Set without the undo manager, straight on the root, because these two are properties and not
    // parameters. Mask 5 has bits 0 and 2 set, which stands for bands 1 and 3.
    processor.valueTreeState.state.setProperty ("linearPhaseQuality", 2, nullptr);
    processor.valueTreeState.state.setProperty ("linearPhaseLegacyMask", 5, nullptr);
    const auto block = saveState (processor);

    VeltoLmAudioProcessor other;
    // Makes the target differ from the source first, so the load has to overwrite a value and not
    // just fill in defaults.
    setParameter (other, "band1_gain", -3.0f);
    other.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_EQ (allParameterValues (other), allParameterValues (processor));
    EXPECT_EQ (other.linearPhaseQuality.load(), 2);
    EXPECT_EQ (other.linearPhaseLegacyMask.load(), 5u);
    // An accepted load leaves nothing to undo, not even the band1_gain edit made before it.
    EXPECT_FALSE (other.undoManager.canUndo());
    EXPECT_EQ (other.valueTreeState.state.getProperty ("schemaVersion").toString(), "1.1");

    // The schema version is written once however often the state goes round.
    const auto again = stateXml (saveState (other));
    // The first and last positions agree only if the name occurs no more than once.
    EXPECT_EQ (again.indexOf ("schemaVersion"), again.lastIndexOf ("schemaVersion"));
}

TEST_F (PluginStateTest, MalformedOrForeignBlocksChangeNothing)
{
    // The reference is taken once and the cases share one processor, so a change let through by
    // one case also shows in those after it.
    const auto good = stateXml (saveState (processor));
    auto validBlock = saveState (processor);

    auto wrongMagic = validBlock;
    // Flips all bits of the first byte, 0x56 to 0xa9, and leaves length and text intact, so only
    // the magic number can cause the refusal.
    static_cast<uint8_t*> (wrongMagic.getData())[0] ^= 0xff;

    auto zeroLength = validBlock;
    static_cast<uint32_t*> (zeroLength.getData())[1] = 0;

    auto negativeLength = validBlock;
    // As a signed 32-bit number this length is -2147483632. As an unsigned one it is over two
    // billion.
    static_cast<uint32_t*> (negativeLength.getData())[1] = 0x80000010u;

    // A whole header with no text behind it, although its length field still announces the full
    // text.
    const juce::MemoryBlock eightBytes (validBlock.getData(), 8);

    // Deep enough to overflow the stack inside the framework's recursive parser.
    const auto deeplyNested = makeStateBlock ("<Parameters schemaVersion=\"1.1\">"
                                              + juce::String::repeatedString ("<a>", 200000)
                                              + juce::String::repeatedString ("</a>", 200000) + "</Parameters>");

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };

    // The first five cases fail on size or header, the next on parsing, two on the root's name and
    // the last on depth. The foreign root carries a real parameter id with value 0, which would
    // show against the fixture's 5.5. The near-miss root begins with the accepted name, so a
    // prefix comparison would let it in.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", eightBytes },
        { "wrong magic", wrongMagic },
        { "zero length", zeroLength },
        { "length with its top bit set", negativeLength },
        { "not XML", makeStateBlock ("this is not xml <<<") },
        { "foreign root", makeStateBlock ("<OtherPlugin><PARAM id=\"band3_gain\" value=\"0\"/></OtherPlugin>") },
        { "near-miss root", makeStateBlock ("<ParametersX schemaVersion=\"1.1\"/>") },
        { "nested far deeper than any state", deeplyNested },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        EXPECT_EQ (stateXml (saveState (processor)), good);
        // Refusal has to come before the history is cleared, as an accepted load does clear it.
        EXPECT_TRUE (processor.undoManager.canUndo());
        EXPECT_FLOAT_EQ (getParameter (processor, "band4_q"), 3.0f);
    }
}

// The stored length is an upper limit and not a promise: one that is too large still loads, while
// zero or a set top bit is refused.
TEST_F (PluginStateTest, LengthLongerThanTheDataParsesWhatIsThere)
{
    auto block = makeStateBlock ("<Parameters schemaVersion=\"1.1\"><PARAM id=\"band2_gain\" value=\"7\"/></Parameters>");
    static_cast<uint32_t*> (block.getData())[1] = 100000;
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), 7.0f);
}

TEST_F (PluginStateTest, RootsInOtherLetterCaseOrTheEarlierTagAreRebuilt)
{
    for (const auto* tag : { "parameters", "VeltoLmParameters", "VELTOLMPARAMETERS" })
    {
        SCOPED_TRACE (tag);
        const auto text = juce::String ("<") + tag
                          + " schemaVersion=\"1.1\" linearPhaseVersion=\"1\" custom=\"kept\">"
                            "<PARAM id=\"band2_gain\" value=\"-4.5\"/></"
                          + tag + ">";
        const auto block = makeStateBlock (text);
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        EXPECT_EQ (processor.valueTreeState.state.getType().toString(), "Parameters");
        EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), -4.5f);

        const auto xml = stateElement (processor);
        EXPECT_EQ (xml->getTagName(), "Parameters");
        // The rebuild must carry over root attributes the plug-in does not know, not just the
        // child entries.
        EXPECT_EQ (xml->getStringAttribute ("custom"), "kept");
    }
}

TEST_F (PluginStateTest, SixBandStateIsUpgraded)
{
    // Band 10 starts switched on, so the upgrade has to turn it off actively. Its gain must come
    // through untouched.
    setParameter (processor, "band10_present", 1.0f);
    setParameter (processor, "band10_gain", 2.0f);

    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::set<int> changed;
    } listener;

    processor.addListener (&listener);
    // The missing schemaVersion marks the six-band layout. The stored band1_present of 0 is
    // overruled, since the upgrade switches bands 1 to 6 on whatever the state says.
    const auto block = makeStateBlock ("<Parameters><PARAM id=\"band1_gain\" value=\"3\"/>"
                                       "<PARAM id=\"band1_present\" value=\"0\"/></Parameters>");
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    processor.removeListener (&listener);

    for (int band = 1; band <= 24; ++band)
    {
        EXPECT_FLOAT_EQ (getParameter (processor, velto::bandPresentId (band)), band <= 6 ? 1.0f : 0.0f) << band;
        // The present parameters sit at indexes 202 for band 1 to 225 for band 24, so adding or
        // moving a parameter ahead of them breaks this line. The set drops repeats, so a count of
        // 1 means told at least once.
        EXPECT_EQ (listener.changed.count (201 + band), 1u) << band;
    }

    EXPECT_FLOAT_EQ (getParameter (processor, "band1_gain"), 3.0f);
    // The six-band layout knew nothing of band 10; its other values stay as they were.
    EXPECT_FLOAT_EQ (getParameter (processor, "band10_gain"), 2.0f);
    EXPECT_TRUE (processor.valueTreeState.state.getProperty ("band2_present"));
    // The default of true makes a missing property fail, so only a stored false passes.
    EXPECT_FALSE (processor.valueTreeState.state.getProperty ("band8_enabled", true));
    // It also predates linear-phase versioning.
    EXPECT_EQ (processor.linearPhaseLegacyMask.load(), 0xFFFFFFu);
}

TEST_F (PluginStateTest, AnyNonEmptySchemaVersionCountsAsCurrent)
{
    for (const auto* version : { "1.0", "2.0" })
    {
        // Set again in each pass. The state has no entry for band 10, so a wrongly applied
        // six-band upgrade would show as 0.
        setParameter (processor, "band10_present", 1.0f);
        const auto block = makeStateBlock (juce::String ("<Parameters schemaVersion=\"") + version
                                           + "\" linearPhaseVersion=\"1\"/>");
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_FLOAT_EQ (getParameter (processor, "band10_present"), 1.0f) << version;
    }
}

struct MigrationCase
{
    const char* name;
    const char* rootAttributes;
    int expectedQuality;
    juce::var expectedMask; // void when the state must stay without a mask
};

TEST (MigrateState, LinearPhaseProperties)
{
    // What decides is linearPhaseVersion. Without it the mask becomes 16777215, one set bit for
    // each of 24 bands, even over a stored 3. With it the mask is left as found, present or
    // absent. A stored quality is kept in both cases and a missing one becomes 0.
    const MigrationCase cases[] = {
        { "no versioning at all", "", 0, 16777215 },
        { "unversioned with its own mask and quality", "linearPhaseQuality=\"2\" linearPhaseLegacyMask=\"3\"", 2,
          16777215 },
        { "versioned keeps its mask", "linearPhaseVersion=\"1\" linearPhaseLegacyMask=\"9\"", 0, 9 },
        { "versioned without a mask stays without", "linearPhaseVersion=\"1\" linearPhaseQuality=\"1\"", 1, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto xml = juce::parseXML (juce::String ("<Parameters ") + c.rootAttributes + "/>");
        auto tree = juce::ValueTree::fromXml (*xml);
        velto::migrateState (tree);

        // Properties read from XML are strings, so the casts are needed before comparing numbers.
        EXPECT_EQ (static_cast<int> (tree.getProperty ("linearPhaseQuality")), c.expectedQuality);
        EXPECT_EQ (static_cast<int> (tree.getProperty ("linearPhaseVersion")), 1);

        if (c.expectedMask.isVoid())
            EXPECT_FALSE (tree.hasProperty ("linearPhaseLegacyMask"));
        else
            EXPECT_EQ (static_cast<int> (tree.getProperty ("linearPhaseLegacyMask")), static_cast<int> (c.expectedMask));
    }
}

TEST (MigrateState, MissingEntriesAreAddedAndExistingOnesKept)
{
    const auto xml = juce::parseXML ("<Parameters linearPhaseVersion=\"1\">"
                                     "<PARAM id=\"band5_dyn_range\" value=\"12\"/></Parameters>");
    auto tree = juce::ValueTree::fromXml (*xml);
    velto::migrateState (tree);

    const auto valueOf = [&tree] (const juce::String& id)
    {
        // A missing entry would read as 0.0, the very value several checks expect, hence the
        // separate test that the child is valid.
        const auto child = tree.getChildWithProperty ("id", id);
        EXPECT_TRUE (child.isValid()) << id;
        return static_cast<double> (child.getProperty ("value"));
    };

    // The existing entry, plus character_mode, plus six dynamics entries for each of 24 bands,
    // less the one that was already there: 145.
    EXPECT_EQ (tree.getNumChildren(), 1 + 1 + 24 * 6 - 1);
    EXPECT_EQ (valueOf ("character_mode"), 0.0);
    EXPECT_EQ (valueOf ("band5_dyn_range"), 12.0);
    EXPECT_EQ (valueOf ("band6_dyn_range"), 6.0);
    EXPECT_EQ (valueOf ("band6_dyn_threshold"), -24.0);
    // An old state had manual thresholds: it gets 0, not the layout's default of on.
    EXPECT_EQ (valueOf ("band24_dyn_auto"), 0.0);
    EXPECT_EQ (valueOf ("band24_dyn_upward"), 0.0);
    EXPECT_EQ (valueOf ("band24_dyn_ext"), 0.0);
    EXPECT_EQ (valueOf ("band1_dynamic"), 0.0);
}

TEST (ResetLinearPhaseState, IsUndoableOnlyWhenChanged)
{
    juce::UndoManager undo;
    juce::ValueTree tree ("Parameters");
    // Set without undo, so the history holds nothing but the reset itself.
    tree.setProperty ("linearPhaseQuality", 2, nullptr);

    velto::resetLinearPhaseState (tree, &undo);
    EXPECT_EQ (static_cast<int> (tree.getProperty ("linearPhaseQuality")), 0);
    EXPECT_TRUE (undo.canUndo());
    undo.undo();
    EXPECT_EQ (static_cast<int> (tree.getProperty ("linearPhaseQuality")), 2);

    juce::UndoManager fresh;
    juce::ValueTree alreadyReset ("Parameters");
    // The first reset writes the values with no history. The second finds them equal, and writing
    // an equal value records no undo step.
    velto::resetLinearPhaseState (alreadyReset, nullptr);
    velto::resetLinearPhaseState (alreadyReset, &fresh);
    EXPECT_FALSE (fresh.canUndo());
}

TEST (LinearPhaseMirrors, FollowRootPropertiesAndTheirUndo)
{
    VeltoLmAudioProcessor processor;
    auto& state = processor.valueTreeState.state;

    state.setProperty ("linearPhaseQuality", 7, &processor.undoManager);
    // The property may hold 7, but the mirror is limited to 2, the highest quality.
    EXPECT_EQ (processor.linearPhaseQuality.load(), 2);
    state.setProperty ("linearPhaseLegacyMask", static_cast<juce::int64> (0x7FFFFFFF), nullptr);
    EXPECT_EQ (processor.linearPhaseLegacyMask.load(), 0xFFFFFFu);

    // Takes back the quality alone, because the mask was set without the undo manager.
    processor.undoManager.undo();
    EXPECT_EQ (processor.linearPhaseQuality.load(), 0);

    // A parameter entry with a look-alike property reloads nothing.
    state.getChild (0).setProperty ("linearPhaseQuality", 1, nullptr);
    EXPECT_EQ (processor.linearPhaseQuality.load(), 0);
}
} // namespace
