#include "tests/support/HostedBundle.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// A host that is not built on the framework may close the editor only during its own static
// teardown, after the module's statics are gone: what the editor's end reaches must still be
// there, and the helper must still be ended.
namespace
{
// How long the test waits for what it is about before it gives up: only a guard against
// hanging, never a measure of speed.
constexpr int patienceMs = 120 * 1000;

/** Waits for a process that is not necessarily a child to end; true when it has, or was gone. */
bool waitForEnd (int pid)
{
    const auto fd = (int)::syscall (SYS_pidfd_open, pid, 0);

    if (fd < 0)
        return errno == ESRCH;

    pollfd entry{fd, POLLIN, 0};
    const auto ended = ::poll (&entry, 1, patienceMs) == 1;
    ::close (fd);
    return ended;
}

/** Orphans of this process's children become its own while this lives, so the test can wait
    for a helper that its host left behind. */
struct ScopedSubreaper
{
    ScopedSubreaper() { ::prctl (PR_SET_CHILD_SUBREAPER, 1); }
    ~ScopedSubreaper() { ::prctl (PR_SET_CHILD_SUBREAPER, 0); }
};

TEST (LateTeardown, ExitWithTheEditorOpenEndsCleanlyAndLeavesNoHelper)
{
    const ScopedSubreaper subreaper;
    const auto module =
        velto::test::bundle().getChildFile ("Contents/x86_64-linux/Velto EQ.so").getFullPathName();

    int output[2];
    ASSERT_EQ (::pipe (output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, output[0]);

    // The module waits for its helper to leave however long a busy machine takes. Freed memory
    // is overwritten, so a use of a static after its end fails at once instead of by chance.
    ::setenv ("VELTO_TEST_HELPER_EXIT_WAIT_MS", juce::String (patienceMs).toRawUTF8(), 1);
    ::setenv ("MALLOC_PERTURB_", "165", 1);
    const juce::TemporaryFile preferences;
    preferences.getFile().createDirectory();
    const juce::String sharedPreferences = std::getenv ("VELTO_TEST_PREFERENCES_DIR");
    ::setenv ("VELTO_TEST_PREFERENCES_DIR", preferences.getFile().getFullPathName().toRawUTF8(), 1);
    const char* arguments[] = {VELTO_LATE_TEARDOWN_HOST, module.toRawUTF8(), nullptr};
    pid_t host = -1;
    const auto spawned = ::posix_spawn (&host, VELTO_LATE_TEARDOWN_HOST, &actions, nullptr,
                                        const_cast<char**> (arguments), environ);
    ::unsetenv ("VELTO_TEST_HELPER_EXIT_WAIT_MS");
    ::unsetenv ("MALLOC_PERTURB_");
    ::setenv ("VELTO_TEST_PREFERENCES_DIR", sharedPreferences.toRawUTF8(), 1);
    posix_spawn_file_actions_destroy (&actions);
    ::close (output[1]);
    ASSERT_EQ (spawned, 0);

    // The host's output ends when it does; it names the helpers it started.
    juce::String printed;
    char buffer[256];

    for (ssize_t count; (count = ::read (output[0], buffer, sizeof (buffer))) > 0;)
        printed += juce::String::fromUTF8 (buffer, (int)count);

    ::close (output[0]);
    int status = 0;
    ASSERT_EQ (::waitpid (host, &status, 0), host);

    EXPECT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WIFEXITED (status) ? WEXITSTATUS (status) : -1, 0);

    // The save the host's last resize left pending is written as the editor ends.
    const auto saved = juce::JSON::parse (preferences.getFile().getChildFile ("Velto EQ.json"));
    EXPECT_NEAR ((double)saved.getProperty ("scale", 0.0), 1200.0 / 1100.0, 1.0e-4)
        << juce::JSON::toString (saved);

    const auto lines = juce::StringArray::fromLines (printed.trim());
    EXPECT_TRUE (lines[0].startsWith ("helper ")) << "no helper was started: " << printed;

    for (const auto& line : lines)
    {
        if (!line.startsWith ("helper "))
            continue;

        const auto helper = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        const auto ended = waitForEnd (helper);
        EXPECT_TRUE (ended) << "helper " << helper << " outlived its host";

        if (!ended)
            ::kill (helper, SIGKILL);

        ::waitpid (helper, nullptr, ended ? WNOHANG : 0);
    }
}
} // namespace
