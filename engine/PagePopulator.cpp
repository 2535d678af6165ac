#include "engine/PagePopulator.h"

#include <cerrno>

namespace velto
{
PagePopulator::PagePopulator (std::function<void (int32_t)> workToRun)
    : juce::Thread ("Velto EQ pages"), work (std::move (workToRun))
{
    sem_init (&wake, 0, 0);
}

PagePopulator::~PagePopulator()
{
    stop();
    sem_destroy (&wake);
}

void PagePopulator::start()
{
    if (isThreadRunning())
        return;

    // Whatever was asked for before belongs to what was populated then.
    pending.store (-1);
    startThread();
}

void PagePopulator::stop()
{
    if (!isThreadRunning())
        return;

    signalThreadShouldExit();
    sem_post (&wake);
    stopThread (-1);
}

void PagePopulator::request (int32_t what) noexcept
{
    pending.store (what, std::memory_order_release);
    // A semaphore, not an event: posting one takes no lock.
    sem_post (&wake);
}

void PagePopulator::run()
{
    while (!threadShouldExit())
    {
        if (sem_wait (&wake) != 0 && errno == EINTR)
            continue;

        if (threadShouldExit())
            break;

        if (const auto what = pending.exchange (-1, std::memory_order_acquire); what >= 0)
            work (what);
    }
}
} // namespace velto
