#include "engine/PagePrefetcher.h"

#include <utility>

namespace velto
{
PagePrefetcher::PagePrefetcher (Work workToRun)
    : juce::Thread ("Velto EQ prefetch"), work (std::move (workToRun))
{
}

PagePrefetcher::~PagePrefetcher()
{
    stop();
}

void PagePrefetcher::start()
{
    if (isThreadRunning())
        return;

    // What was asked for before belongs to buffers that have since been rebuilt.
    pending.store (nothing);
    wake.reset();
    startThread();
}

void PagePrefetcher::stop()
{
    if (!isThreadRunning())
        return;

    signalThreadShouldExit();
    wake.signal();
    stopThread (-1);
}

void PagePrefetcher::request (int32_t what)
{
    pending.store (what, std::memory_order_release);
    wake.signal();
}

void PagePrefetcher::run()
{
    while (!threadShouldExit())
    {
        wake.wait (-1);
        auto what = pending.exchange (nothing, std::memory_order_acquire);

        for (int32_t step = 0; what >= 0 && !threadShouldExit();)
        {
            if (!work (what, step++))
                break;

            // Woken early by a newer request, it starts over on that one.
            if (wake.wait (restMilliseconds))
                if (const auto newer = pending.exchange (nothing, std::memory_order_acquire);
                    newer != nothing)
                {
                    what = newer;
                    step = 0;
                }
        }
    }
}
} // namespace velto
