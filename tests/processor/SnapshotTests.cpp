/*
 * Drives one processor through its A/B snapshot slots and checks what each switch, copy or state
 * load does to the parameters, the state tree's extra properties and the undo history. The tests
 * start from the fixture's edited settings and compare whole vectors of parameter values:
 * `defaults` comes from an untouched instance, `edited` from the prepared one. No slot is active
 * at first, and an empty A takes over the live settings while an empty B shows the defaults, so
 * the order of the selectSnapshot calls decides what each test may expect.
 */
#include "tests/support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
using namespace velto::test;

const juce::Identifier uiConfigProperty{"ui_web_config"};

// An instance with the user's own settings on it, as the editor finds it before any switch.
class SnapshotTest : public testing::Test
{
protected:
    void SetUp() override
    {
        setParameter (processor, "band3_present", 1.0f);
        setParameter (processor, "band3_gain", 5.5f);
        setParameter (processor, "theme", 1.0f);
        processor.valueTreeState.state.setProperty (uiConfigProperty, "{\"language\":\"zh\"}", nullptr);
        processor.valueTreeState.state.setProperty ("linearPhaseQuality", 2, nullptr);
        // Read after the setters, so this is what a return to a slot must reproduce. The two tree
        // properties are not part of it and need checks of their own.
        edited = allParameterValues (processor);
    }

    /** What the framework does on its timer: the parameters' values go into the tree, as undo
        steps of the current transaction. */
    void flush() { processor.valueTreeState.copyState(); }

    VeltoLmAudioProcessor processor;
    // Filled by a member initializer, before SetUp runs, and from a separate instance, so no edit
    // to `processor` can reach it.
    std::vector<float> defaults = []
    {
        VeltoLmAudioProcessor fresh;
        return allParameterValues (fresh);
    }();
    std::vector<float> edited;
};

TEST_F (SnapshotTest, FirstSwitchToBShowsDefaultsAndAReturnsTheEdits)
{
    // A is still empty, so this keeps the live settings; the return to A below can therefore give
    // back `edited`.
    processor.selectSnapshot (SnapshotSlot::a);
    processor.selectSnapshot (SnapshotSlot::b);

    EXPECT_EQ (processor.activeSnapshot, SnapshotSlot::b);
    EXPECT_EQ (allParameterValues (processor), defaults);
    EXPECT_FALSE (processor.valueTreeState.state.hasProperty (uiConfigProperty));
    EXPECT_FALSE (processor.valueTreeState.state.hasProperty ("ui_preset_name"));
    // SetUp put 2 into the tree, so 0 here shows that the switch also resets a value held outside
    // the parameters.
    EXPECT_EQ (processor.linearPhaseQuality.load(), 0);

    processor.selectSnapshot (SnapshotSlot::a);

    EXPECT_EQ (processor.activeSnapshot, SnapshotSlot::a);
    EXPECT_EQ (allParameterValues (processor), edited);
    EXPECT_EQ (processor.valueTreeState.state[uiConfigProperty].toString(), "{\"language\":\"zh\"}");
    EXPECT_EQ (processor.linearPhaseQuality.load(), 2);
}

TEST_F (SnapshotTest, EditsStayWithTheirSlot)
{
    processor.selectSnapshot (SnapshotSlot::a);
    processor.selectSnapshot (SnapshotSlot::b);
    // Nothing stores this edit explicitly; leaving B has to do it.
    setParameter (processor, "band9_freq", 777.0f);
    const auto editedB = allParameterValues (processor);

    processor.selectSnapshot (SnapshotSlot::a);
    EXPECT_EQ (allParameterValues (processor), edited);

    processor.selectSnapshot (SnapshotSlot::b);
    EXPECT_EQ (allParameterValues (processor), editedB);
}

TEST_F (SnapshotTest, SwitchLeavesNothingToUndoOrRedo)
{
    // Turns SetUp's edits into undo steps. Without them the check after the switch would pass on
    // an empty history and prove nothing.
    flush();
    ASSERT_TRUE (processor.undoManager.canUndo());

    processor.selectSnapshot (SnapshotSlot::a);
    EXPECT_FALSE (processor.undoManager.canUndo());

    // An edit that is flushed and then undone leaves a redo step, so the second switch is tested
    // against that side of the history too.
    setParameter (processor, "band1_gain", 2.0f);
    flush();
    processor.undoManager.undo();
    ASSERT_TRUE (processor.undoManager.canRedo());

    processor.selectSnapshot (SnapshotSlot::b);
    EXPECT_FALSE (processor.undoManager.canUndo());
    EXPECT_FALSE (processor.undoManager.canRedo());
}

TEST_F (SnapshotTest, SelectingTheActiveSlotStartsNoTransaction)
{
    processor.selectSnapshot (SnapshotSlot::a);

    setParameter (processor, "band1_gain", 2.0f);
    flush();
    // A is already active. If this call began a new transaction, the undo below would take back
    // only band2_gain, and band1_gain would still read 2.
    processor.selectSnapshot (SnapshotSlot::a);
    setParameter (processor, "band2_gain", 3.0f);
    flush();

    // Both edits belong to one transaction, so one undo takes both back.
    processor.undoManager.undo();
    EXPECT_FLOAT_EQ (getParameter (processor, "band1_gain"), 0.0f);
    EXPECT_FLOAT_EQ (getParameter (processor, "band2_gain"), 0.0f);
    EXPECT_EQ (processor.activeSnapshot, SnapshotSlot::a);
}

TEST_F (SnapshotTest, CopyFillsTheOtherSlotInBothDirections)
{
    processor.selectSnapshot (SnapshotSlot::a);
    flush();
    setParameter (processor, "band1_gain", 2.0f);
    // Puts the gain edit into the history, so that canUndo can show whether the copy left it
    // alone.
    flush();
    const auto settingsA = allParameterValues (processor);

    processor.copyToOtherSnapshot();

    // The live state and its history are not the copy's business.
    EXPECT_EQ (processor.activeSnapshot, SnapshotSlot::a);
    EXPECT_EQ (allParameterValues (processor), settingsA);
    EXPECT_TRUE (processor.undoManager.canUndo());

    processor.selectSnapshot (SnapshotSlot::b);
    EXPECT_EQ (allParameterValues (processor), settingsA);

    // B must differ from A before the copy back, or finding settingsB in A would prove nothing.
    setParameter (processor, "band5_q", 4.0f);
    const auto settingsB = allParameterValues (processor);
    processor.copyToOtherSnapshot();
    EXPECT_EQ (processor.activeSnapshot, SnapshotSlot::b);

    processor.selectSnapshot (SnapshotSlot::a);
    EXPECT_EQ (allParameterValues (processor), settingsB);
}

TEST_F (SnapshotTest, CopyBeforeAnySwitchFillsB)
{
    processor.copyToOtherSnapshot();
    EXPECT_EQ (processor.activeSnapshot, SnapshotSlot::none);

    processor.selectSnapshot (SnapshotSlot::a);
    // Changes the live gain from 5.5 to -4 after the copy. B must still show 5.5, so the copy may
    // not follow later edits.
    setParameter (processor, "band3_gain", -4.0f);
    processor.selectSnapshot (SnapshotSlot::b);

    EXPECT_EQ (allParameterValues (processor), edited);
}

TEST_F (SnapshotTest, BFromNothingShowsDefaultsAndKeepsNoCopy)
{
    processor.selectSnapshot (SnapshotSlot::b);
    EXPECT_EQ (allParameterValues (processor), defaults);

    // A was never filled, so it takes what is live: the defaults, not the lost edits.
    processor.selectSnapshot (SnapshotSlot::a);
    EXPECT_EQ (allParameterValues (processor), defaults);
}

TEST_F (SnapshotTest, EditsAfterSelectingNoneLeaveTheDefaultsIntact)
{
    processor.selectSnapshot (SnapshotSlot::none);
    EXPECT_EQ (processor.activeSnapshot, SnapshotSlot::none);
    EXPECT_EQ (allParameterValues (processor), defaults);

    // Edits through both routes, a flushed parameter and a direct tree property: if the live tree
    // were the stored defaults rather than a copy, either would show up in B.
    setParameter (processor, "band1_gain", 6.0f);
    flush();
    processor.valueTreeState.state.setProperty (uiConfigProperty, "{}", nullptr);

    processor.selectSnapshot (SnapshotSlot::b);
    EXPECT_EQ (allParameterValues (processor), defaults);
    EXPECT_FALSE (processor.valueTreeState.state.hasProperty (uiConfigProperty));
}

TEST_F (SnapshotTest, LoadingAStateKeepsTheSlots)
{
    processor.selectSnapshot (SnapshotSlot::a);
    processor.selectSnapshot (SnapshotSlot::b);

    VeltoLmAudioProcessor other;
    setParameter (other, "band7_gain", -9.0f);
    const auto block = saveState (other);
    // The loaded state becomes the live settings under B, which stays active; A must still hold
    // what was stored when B was selected.
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_EQ (processor.activeSnapshot, SnapshotSlot::b);
    EXPECT_EQ (allParameterValues (processor), allParameterValues (other));

    processor.selectSnapshot (SnapshotSlot::a);
    EXPECT_EQ (allParameterValues (processor), edited);
}
} // namespace
