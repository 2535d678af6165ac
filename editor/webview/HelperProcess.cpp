/*
 * Starts the web-view helper as a child process with one end of a socket, and makes sure it is
 * ended and reaped. The constructor spawns it with a reduced set of descriptors and fresh signal
 * settings; the destructor waits, kills if needed, then waits again, each time for a limited
 * period. A child that outlasts both waits goes on a shared, locked list, which the next
 * constructor goes through. Exits and kills are reported to WebViewDiagnostics.
 */
#include "editor/webview/HelperProcess.h"

#include "editor/webview/WebViewDiagnostics.h"
#include "platform/NoDestructor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velto
{

namespace
{
constexpr int childSocketFd = 3;

// Only its address matters: it lies inside this module, which lets dladdr name the file the code
// was loaded from rather than the host's executable.
void anchor() {}

// Decodes a waitpid status for the diagnostics: a child returning 1 gives "exit 1", and one ended
// by SIGKILL gives "signal 9".
juce::String describe (int status)
{
    if (WIFEXITED (status))
        return "exit " + juce::String (WEXITSTATUS (status));

    if (WIFSIGNALED (status))
        return "signal " + juce::String (WTERMSIG (status));

    return "status " + juce::String (status);
}

bool hasEnded (pid_t pid, bool block)
{
    for (;;)
    {
        int status = 0;
        // A successful wait also reaps the child, after which the system may reuse its pid.
        // Callers must therefore not wait for or signal that pid again once this function has
        // returned true.
        const auto result = ::waitpid (pid, &status, block ? 0 : WNOHANG);

        if (result == pid)
        {
            WebViewDiagnostics::recordHelperExit (describe (status));
            return true;
        }

        if (result == 0)
            return false;

        if (errno == EINTR)
            continue;

        return true; // already reaped elsewhere (a host ignoring SIGCHLD)
    }
}

// True once the process has ended, polling until the time is up.
bool hasEndedWithin (pid_t pid, std::chrono::milliseconds limit)
{
    // The steady clock keeps the wait unaffected by changes to the system time. The process is
    // checked before the deadline, so even a zero limit tests it once.
    const auto deadline = std::chrono::steady_clock::now() + limit;

    for (;;)
    {
        if (hasEnded (pid, false))
            return true;

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        ::usleep (2000);
    }
}

// Helpers that outlived their kill (held in the kernel): reaped later, never waited for. An
// editor a host closes at its own exit may still add one.
struct Strays
{
    std::mutex lock;
    std::vector<pid_t> pids;
};

Strays& strays()
{
    static NoDestructor<Strays> list;
    return *list;
}

void reapStrays()
{
    // The names are references to the shared list's members, so the lock taken next protects the
    // list itself, not a copy.
    auto& [lock, pids] = strays();
    const std::scoped_lock guard (lock);
    pids.erase (std::remove_if (pids.begin(), pids.end(), [] (pid_t p) { return hasEnded (p, false); }),
                pids.end());
}
} // namespace

juce::File HelperProcess::findNextToModule()
{
    // Looks beside the loaded module and not in the working directory, which belongs to the host.
    // An empty File is returned when the module cannot be found, and the constructor then starts
    // nothing.
    Dl_info info{};

    if (::dladdr (reinterpret_cast<void*> (&anchor), &info) == 0 || info.dli_fname == nullptr)
        return {};

    const auto module = juce::File (juce::String::fromUTF8 (info.dli_fname));
    return module.getParentDirectory().getChildFile (fileName);
}

HelperProcess::ExitWaits HelperProcess::ExitWaits::fromEnvironment()
{
    ExitWaits waits;
    const auto text = juce::SystemStats::getEnvironmentVariable ("VELTO_TEST_HELPER_EXIT_WAIT_MS", {}).trim();

    // Seven digits at most keep the value within an int. "2500" sets both waits to 2500 ms, while
    // "0", "-5" or "1.5" leaves the defaults in place.
    if (text.isNotEmpty() && text.containsOnly ("0123456789") && text.length() <= 7)
        if (const auto milliseconds = text.getIntValue(); milliseconds > 0)
            waits.toLeave = waits.afterKill = std::chrono::milliseconds (milliseconds);

    return waits;
}

HelperProcess::HelperProcess (const juce::File& executable, int socketForChild, ExitWaits exitWaits)
    : waits (exitWaits)
{
    // Strays are collected here without waiting, so each new helper clears up those that have
    // ended since.
    reapStrays();

    struct stat info
    {
    };
    const auto path = executable.getFullPathName();

    // Returning early leaves no child behind, and isRunning then reports false. The regular-file
    // test matters because a directory can pass the X_OK check too.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode) ||
        ::access (path.toRawUTF8(), X_OK) != 0)
        return;

    // A copy above fd 3, so the dup2 to 3 in the child always clears close-on-exec.
    const int source = ::fcntl (socketForChild, F_DUPFD_CLOEXEC, childSocketFd + 1);

    if (source < 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // Actions run in the order they are added. This one must precede the close-from below, since
    // source is numbered 4 or higher and would already be closed.
    posix_spawn_file_actions_adddup2 (&actions, source, childSocketFd);
    // Nothing else of the host's reaches the helper.
    posix_spawn_file_actions_addclosefrom_np (&actions, childSocketFd + 1);

    // The host's blocked or ignored signals are not the helper's.
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    // Without these flags posix_spawn ignores the mask and the default set given above.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto socketArgument = "--socket-fd=" + juce::String (childSocketFd);
    char* const arguments[] = {const_cast<char*> (path.toRawUTF8()),
                               const_cast<char*> (socketArgument.toRawUTF8()), nullptr};

    pid_t child = -1;

    // The pid is stored only on success; isRunning and the destructor take a pid of 0 or less to
    // mean that there is no child.
    if (::posix_spawn (&child, path.toRawUTF8(), &actions, &attributes, arguments, environ) == 0)
        pid = child;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (source);
}

bool HelperProcess::isRunning()
{
    if (pid <= 0 || reaped)
        return false;

    // The result is remembered so that a reaped pid is never waited for or killed later, when it
    // might belong to another process.
    reaped = hasEnded (pid, false);
    return !reaped;
}

HelperProcess::~HelperProcess()
{
    if (pid <= 0 || reaped)
        return;

    // It leaves by itself once its socket is closed; a hung one is killed.
    if (hasEndedWithin (pid, waits.toLeave))
        return;

    // Reached only after the first wait ran out without the child being reaped, so the pid still
    // refers to this child when the signal is sent.
    WebViewDiagnostics::recordHelperKilled();
    ::kill (pid, SIGKILL);

    if (hasEndedWithin (pid, waits.afterKill))
        return;

    // Handing the pid over keeps the destructor's total wait bounded by toLeave and afterKill,
    // plus a little polling time.
    auto& [lock, pids] = strays();
    const std::scoped_lock guard (lock);
    pids.push_back (pid);
}

} // namespace velto
