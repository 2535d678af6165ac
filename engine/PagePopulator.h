#pragma once

#include <juce_core/juce_core.h>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace velto
{
/** A thread that makes memory resident ahead of the audio thread. The audio thread asks for a
    piece of work by number, without blocking or allocating; the thread runs the work function
    with it soon after. Requests made while one waits replace it: only the latest runs.

    The work function must be safe to run beside the audio thread (ZeroedMemory::populate is)
    and must not outlive what it populates: stop() before rebuilding it. */
class PagePopulator : private juce::Thread
{
public:
    explicit PagePopulator (std::function<void (int32_t)> workToRun);
    ~PagePopulator() override;

    PagePopulator (const PagePopulator&) = delete;
    PagePopulator& operator= (const PagePopulator&) = delete;

    void start();

    /** Returns once the work in progress, if any, has finished. */
    void stop();

    /** From any thread, without locks or allocation. */
    void request (int32_t what) noexcept;

private:
    void run() override;

    std::function<void (int32_t)> work;
    std::atomic<int32_t> pending{-1};
    sem_t wake{};
};
} // namespace velto
