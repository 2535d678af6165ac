#include "processor/PluginState.h"
#include "processor/VeltoLmAudioProcessor.h"

namespace
{
bool isValidSlot (SnapshotSlot slot)
{
    return slot == SnapshotSlot::a || slot == SnapshotSlot::b;
}
} // namespace

void VeltoLmAudioProcessor::selectSnapshot (SnapshotSlot slot)
{
    if (slot == activeSnapshot && slot != SnapshotSlot::none)
        return;

    undoManager.beginNewTransaction();

    if (activeSnapshot == SnapshotSlot::a)
        snapshotA = valueTreeState.copyState();
    else if (activeSnapshot == SnapshotSlot::b)
        snapshotB = valueTreeState.copyState();

    // The live tree is always a copy: the framework keeps editing the tree it is given, which
    // would otherwise change the stored slot (or the defaults) behind the user's back.
    if (slot == SnapshotSlot::a)
    {
        if (!snapshotA.isValid())
            snapshotA = valueTreeState.copyState();

        velto::replaceLiveState (valueTreeState, snapshotA.createCopy());
    }
    else if (slot == SnapshotSlot::b)
    {
        if (!snapshotB.isValid())
            snapshotB = defaultSnapshot.isValid() ? defaultSnapshot.createCopy() : valueTreeState.copyState();

        velto::replaceLiveState (valueTreeState, snapshotB.createCopy());
    }
    else if (defaultSnapshot.isValid())
    {
        velto::replaceLiveState (valueTreeState, defaultSnapshot.createCopy());
    }

    refreshParameterPointers();
    activeSnapshot = isValidSlot (slot) ? slot : SnapshotSlot::none;
}

void VeltoLmAudioProcessor::copyToOtherSnapshot()
{
    undoManager.beginNewTransaction();

    if (activeSnapshot == SnapshotSlot::b)
        snapshotA = valueTreeState.copyState();
    else
        snapshotB = valueTreeState.copyState();
}
