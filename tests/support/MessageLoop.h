#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace juce
{
// The framework's own loop step (message loops are otherwise compiled out).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velto::test
{
// How long a test waits for what it is about before it gives up: only a guard against hanging,
// never a measure of speed.
constexpr double patienceSeconds = 120.0;

/** Runs the host's message loop (which also serves the module's) until done() or the time is up. */
template <typename Predicate>
bool pumpUntil (Predicate&& done, double seconds = patienceSeconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (!juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}
} // namespace velto::test
