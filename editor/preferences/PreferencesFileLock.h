#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace velto
{
/** An exclusive lock on a file of the user's own, held across processes and between
    instances in one process. JUCE's InterProcessLock shares one file in the system's
    temporary folder between all users, and quietly lets a second user in. */
class PreferencesFileLock
{
public:
    /** Milliseconds of a steady counter; the high-resolution one unless a test gives its own. */
    using Clock = std::function<double()>;

    /** No file: the lock can never be entered. Nothing is created until enter. */
    explicit PreferencesFileLock (juce::File lockFile, Clock clock = {});
    ~PreferencesFileLock();

    /** Creates the lock file when needed and waits up to the timeout (on the clock) for the
        lock. Not re-entrant: entering a lock already held fails. */
    bool enter (int timeOutMilliseconds);
    void exit();
    bool isHeld() const noexcept { return descriptor >= 0; }

    const juce::File& getFile() const noexcept { return file; }

private:
    juce::File file;
    Clock clock;
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (PreferencesFileLock)
};

/** Holds a lock for its lifetime once entered. */
class ScopedPreferencesLock
{
public:
    ScopedPreferencesLock (PreferencesFileLock& lockToEnter, int timeOutMilliseconds)
        : lock (lockToEnter), entered (lock.enter (timeOutMilliseconds))
    {
    }

    ~ScopedPreferencesLock()
    {
        if (entered)
            lock.exit();
    }

    bool isLocked() const noexcept { return entered; }

private:
    PreferencesFileLock& lock;
    const bool entered;

    JUCE_DECLARE_NON_COPYABLE (ScopedPreferencesLock)
};
} // namespace velto
