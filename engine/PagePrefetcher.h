#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

namespace velto
{
/** A thread that makes memory resident ahead of the audio thread, so that it does not take
    the page faults of buffers it is about to write for the first time.

    Asked from a non-audio thread for a piece of work by number, it runs the work function
    step by step (0, 1, 2...) until it returns false, resting between steps so as not to
    flood the shared cache or hold the address space for long: each step should populate a
    few hundred kilobytes. A newer request replaces the one in progress. Idle, it waits on an
    event and never wakes.

    The work function must be safe beside the audio thread (ZeroedMemory::populate is) and
    must not outlive what it populates: stop() before rebuilding or freeing it. */
class PagePrefetcher : private juce::Thread
{
public:
    /** Returns true while steps remain after this one. */
    using Work = std::function<bool (int32_t what, int32_t step)>;

    explicit PagePrefetcher (Work workToRun);
    ~PagePrefetcher() override;

    PagePrefetcher (const PagePrefetcher&) = delete;
    PagePrefetcher& operator= (const PagePrefetcher&) = delete;

    /** Starts the thread, forgetting requests made before; from the thread that owns it. */
    void start();

    /** Returns once the work in progress, if any, has been abandoned. */
    void stop();

    /** From any thread but the audio thread: signalling the event may take a lock. A
        negative number only abandons the work in progress. */
    void request (int32_t what);

    static constexpr int restMilliseconds = 1;

private:
    void run() override;

    Work work;
    static constexpr int32_t nothing = std::numeric_limits<int32_t>::min();
    std::atomic<int32_t> pending{nothing};
    juce::WaitableEvent wake;
};
} // namespace velto
