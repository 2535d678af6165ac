#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <sys/types.h>

namespace velto
{

/**
    The web-view helper as a child process: started by exec (never a bare fork of the host),
    holding one end of a socket pair as its fd 3, and reaped when this object goes.
*/
class HelperProcess
{
public:
    /** The helper next to the module that holds this code, e.g. in the VST3 bundle. */
    static juce::File findNextToModule();

    /** The file name of the helper. */
    static constexpr const char* fileName = "velto-webview-helper";

    /** How long closing waits for the helper to leave by itself once its socket is closed, and
        then for a killed one to end; one still there after both is reaped later. */
    struct ExitWaits
    {
        std::chrono::milliseconds toLeave{500};
        std::chrono::milliseconds afterKill{500};

        /** The defaults, or both set to $VELTO_TEST_HELPER_EXIT_WAIT_MS when that is a positive
            whole number, so a test on a busy machine waits for the exit itself. */
        static ExitWaits fromEnvironment();
    };

    /** Starts the helper; isStarted() tells whether it ran. The socket end stays ours to close. */
    HelperProcess (const juce::File& executable, int socketForChild,
                   ExitWaits exitWaits = ExitWaits::fromEnvironment());

    /** Waits for the helper to leave (its socket should be closed first), then kills it. */
    ~HelperProcess();

    bool isStarted() const noexcept { return pid > 0; }
    pid_t getProcessId() const noexcept { return pid; }

    /** True until the process has ended (never blocks). */
    bool isRunning();

private:
    const ExitWaits waits;
    pid_t pid = -1;
    bool reaped = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelperProcess)
};

} // namespace velto
