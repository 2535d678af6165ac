#include "processor/ToggleEcho.h"

#include "processor/ToggleParameter.h"

#include <algorithm>

namespace velto
{
namespace
{
// A host's copy a few frames late is harmless; each tick only reads flags.
constexpr int echoIntervalMs = 50;

// Toggles come and go on the host's threads while the timer walks them on the message thread,
// and the last processor may take the echo down while a tick is starting: the lock and the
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

    startTimer (echoIntervalMs);
}

ToggleEcho::~ToggleEcho()
{
    stopTimer();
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

void ToggleEcho::timerCallback()
{
    const juce::ScopedLock hold (echoLock());

    if (liveEcho != this)
        return;

    for (auto* toggle : toggles)
        toggle->echoSnappedValue();
}
} // namespace velto
