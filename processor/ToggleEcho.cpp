#include "processor/ToggleEcho.h"

#include "processor/ToggleParameter.h"

#include <algorithm>

namespace velto
{
namespace
{
// Toggles come and go on the host's threads while the timer walks them on the message thread,
// and the last processor may take the echo down while an update is starting: the lock and the
// record of the live echo outlive every instance.
juce::CriticalSection& echoLock()
{
    static juce::CriticalSection lock;
    return lock;
}

const ToggleEcho* liveEcho = nullptr;
} // namespace

ToggleEcho::ToggleEcho()
{
    {
        const juce::ScopedLock hold (echoLock());
        liveEcho = this;
    }
}

ToggleEcho::~ToggleEcho()
{
    cancelPendingUpdate();
    const juce::ScopedLock hold (echoLock());
    liveEcho = nullptr;
}

void ToggleEcho::add (ToggleParameter& toggle)
{
    const juce::ScopedLock hold (echoLock());
    toggles.push_back (&toggle);
}

void ToggleEcho::remove (ToggleParameter& toggle)
{
    const juce::ScopedLock hold (echoLock());
    toggles.erase (std::remove (toggles.begin(), toggles.end(), &toggle), toggles.end());
}

void ToggleEcho::handleAsyncUpdate()
{
    const juce::ScopedLock hold (echoLock());

    if (liveEcho != this)
        return;

    for (auto* toggle : toggles)
        toggle->echoSnappedValue();
}
} // namespace velto
