#include "editor/preferences/PreferencesFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velto
{
PreferencesFileLock::PreferencesFileLock (juce::File lockFile, Clock c)
    : file (std::move (lockFile)),
      clock (c != nullptr ? std::move (c) : Clock ([] { return juce::Time::getMillisecondCounterHiRes(); }))
{
}

PreferencesFileLock::~PreferencesFileLock()
{
    if (isHeld())
        exit();
}

bool PreferencesFileLock::enter (int timeOutMilliseconds)
{
    if (isHeld())
        return false;

    if (file == juce::File())
        return false;

    // Private to the user, and never through a link someone else may have planted.
    const auto handle =
        ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (handle < 0)
        return false;

    // flock belongs to the open file, so two stores in one host process exclude each other too.
    const auto deadline = clock() + std::max (0, timeOutMilliseconds);

    for (;;)
    {
        if (::flock (handle, LOCK_EX | LOCK_NB) == 0)
        {
            descriptor = handle;
            return true;
        }

        if (errno != EWOULDBLOCK && errno != EINTR)
            break;

        if (clock() >= deadline)
            break;

        juce::Thread::sleep (2);
    }

    ::close (handle);
    return false;
}

void PreferencesFileLock::exit()
{
    if (!isHeld())
        return;

    ::flock (descriptor, LOCK_UN);
    ::close (descriptor);
    descriptor = -1;
}
} // namespace velto
