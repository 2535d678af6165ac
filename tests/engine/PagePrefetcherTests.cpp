/*
 * Runs a prefetcher with work functions that log each call, and compares the log with the exact
 * sequence of steps expected. Events tie the test thread to the work, so the order does not depend
 * on timing.
 */
#include "engine/PagePrefetcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace
{
// The steps the prefetcher has run, and an event its work signals when it is done.
struct StepLog
{
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> steps;
    juce::WaitableEvent done;
};
} // namespace

TEST (PagePrefetcher, RunsEachRequestStepByStepUntilTheWorkEnds)
{
    // Declared before the prefetcher, and so destroyed after it, because the work refers to it.
    StepLog log;
    velto::PagePrefetcher prefetcher (
        [&log] (int32_t what, int32_t step)
        {
            {
                const std::scoped_lock hold (log.lock);
                log.steps.emplace_back (what, step);
            }

            // Request 1 runs steps 0 to 3 and request 0 runs steps 0 to 2.
            const auto more = step + 1 < 3 + what;

            if (!more)
                log.done.signal();

            return more;
        });
    prefetcher.start();

    prefetcher.request (1);
    // The event resets itself after a successful wait, so the second wait needs a new signal.
    ASSERT_TRUE (log.done.wait (10000));
    prefetcher.request (0);
    ASSERT_TRUE (log.done.wait (10000));
    prefetcher.stop();

    const std::vector<std::pair<int32_t, int32_t>> expected{{1, 0}, {1, 1}, {1, 2}, {1, 3},
                                                            {0, 0}, {0, 1}, {0, 2}};
    EXPECT_EQ (log.steps, expected);
}

TEST (PagePrefetcher, ANewerRequestStartsOverFromItsFirstStep)
{
    StepLog log;
    juce::WaitableEvent firstStep;
    // Manual reset keeps this event signalled, so a wrongly repeated step of request 5 would be
    // logged instead of blocking.
    juce::WaitableEvent mayGoOn{true};

    velto::PagePrefetcher prefetcher (
        [&] (int32_t what, int32_t step)
        {
            {
                const std::scoped_lock hold (log.lock);
                log.steps.emplace_back (what, step);
            }

            // The first piece of work waits in its first step
            // until a newer request has come.
            if (what == 5)
            {
                firstStep.signal();
                mayGoOn.wait (-1);
                // Claims more work, so only the newer request can keep step 1 of request 5 from
                // following.
                return true;
            }

            if (step == 1)
                log.done.signal();

            return step < 1;
        });
    prefetcher.start();

    prefetcher.request (5);
    ASSERT_TRUE (firstStep.wait (10000));
    // Must come before mayGoOn is signalled, or request 5 could go on to its next step.
    prefetcher.request (2);
    mayGoOn.signal();
    ASSERT_TRUE (log.done.wait (10000));
    prefetcher.stop();

    const std::vector<std::pair<int32_t, int32_t>> expected{{5, 0}, {2, 0}, {2, 1}};
    EXPECT_EQ (log.steps, expected);
}
