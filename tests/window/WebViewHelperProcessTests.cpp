#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The helper process on its own, spoken to over its socket as the plug-in does, with the
// frame layout written out by hand so the test does not share the code it checks.
namespace
{
using Bytes = std::vector<std::uint8_t>;

// How long a test waits for what it is about before it gives up: only a guard against hanging,
// never a measure of speed.
constexpr int patienceMs = 120000;

juce::File helperExecutable()
{
    return juce::File (VELTO_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/velto-webview-helper");
}

void put (Bytes& out, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
}

Bytes frame (std::uint16_t type, const Bytes& payload, std::uint32_t length, std::uint16_t marker = 0x5645)
{
    Bytes out;
    put (out, length, 4);
    put (out, type, 2);
    put (out, marker, 2);
    out.insert (out.end(), payload.begin(), payload.end());
    return out;
}

Bytes frame (std::uint16_t type, const Bytes& payload)
{
    return frame (type, payload, (std::uint32_t)payload.size());
}

Bytes text (const std::string& value)
{
    Bytes out;
    out.reserve (4 + value.size());
    put (out, value.size(), 4);
    out.insert (out.end(), value.begin(), value.end());
    return out;
}

Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

struct Received
{
    std::uint16_t type = 0;
    Bytes payload;
};

class WebViewHelperProcess : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (helperExecutable().existsAsFile()) << helperExecutable().getFullPathName();
        int sockets[2];
        ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        ours = sockets[0];

        // Made before the fork: the child only calls what is safe there.
        const auto path = helperExecutable().getFullPathName().toStdString();
        std::vector<char*> environment;

        for (auto** entry = environ; *entry != nullptr; ++entry)
            environment.push_back (*entry);

        for (auto& entry : helperEnvironment)
            environment.push_back (entry.data());

        environment.push_back (nullptr);
        char* const arguments[] = {const_cast<char*> ("velto-webview-helper"),
                                   const_cast<char*> ("--socket-fd=3"), nullptr};
        pid = ::fork();
        ASSERT_GE (pid, 0);

        if (pid == 0)
        {
            ::dup2 (sockets[1], 3);
            ::execve (path.c_str(), arguments, environment.data());
            ::_exit (127);
        }

        ::close (sockets[1]);
    }

    void TearDown() override
    {
        if (ours >= 0)
            ::close (ours);

        if (pid > 0 && !exited)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    void write (const Bytes& bytes) const
    {
        for (std::size_t done = 0; done < bytes.size();)
        {
            const auto n = ::send (ours, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            ASSERT_GT (n, 0);
            done += static_cast<std::size_t> (n);
        }
    }

    bool readExactly (std::uint8_t* into, std::size_t size, int timeoutMs) const
    {
        for (std::size_t done = 0; done < size;)
        {
            pollfd p{ours, POLLIN, 0};

            if (::poll (&p, 1, timeoutMs) <= 0)
                return false;

            const auto n = ::recv (ours, into + done, size - done, 0);

            if (n <= 0)
                return false;

            done += static_cast<std::size_t> (n);
        }

        return true;
    }

    /** The next frame of the given type (others skipped), or nothing within the time. */
    std::optional<Received> next (std::uint16_t type, int timeoutMs = patienceMs) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

        while (juce::Time::getMillisecondCounter() < end)
        {
            std::uint8_t header[8];

            if (!readExactly (header, 8, timeoutMs))
                return std::nullopt;

            Received r;
            const auto length = (std::uint32_t)header[0] | ((std::uint32_t)header[1] << 8) |
                                ((std::uint32_t)header[2] << 16) | ((std::uint32_t)header[3] << 24);
            r.type = (std::uint16_t) (header[4] | (header[5] << 8));
            r.payload.resize (length);

            if (length > 0 && !readExactly (r.payload.data(), length, timeoutMs))
                return std::nullopt;

            if (r.type == type)
                return r;
        }

        return std::nullopt;
    }

    /** The exit status once the helper ended by itself, or -1 when it had not within the time. */
    int waitForExit (int timeoutMs = patienceMs)
    {
        for (int waited = 0;; waited += 10)
        {
            int status = 0;

            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                exited = true;
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }

            if (waited >= timeoutMs)
                return -1;

            ::usleep (10000);
        }
    }

    static std::uint64_t idOf (const Received& r)
    {
        std::uint64_t id = 0;

        for (int i = 7; i >= 0; --i)
            id = (id << 8) | r.payload[(std::size_t)i];

        return id;
    }

    static std::string urlOf (const Received& r) { return {r.payload.begin() + 12, r.payload.end()}; }

    /** The text of a frame that carries nothing else. */
    static std::string textOf (const Received& r)
    {
        return r.payload.size() < 4 ? std::string() : std::string (r.payload.begin() + 4, r.payload.end());
    }

    /** True while the helper has not ended; says nothing of what it may do next. */
    bool isRunning()
    {
        int status = 0;

        if (::waitpid (pid, &status, WNOHANG) != pid)
            return true;

        exited = true;
        return false;
    }

    /** Answers a navigation request of the helper with "allowed". */
    void allowNavigation (const Received& navigation)
    {
        Bytes allow;
        put (allow, idOf (navigation), 8);
        allow.push_back (1);
        write (frame (4, allow));
    }

    /** Loads a page of the given HTML as the plug-in would: the navigation allowed, the page served. */
    void loadPage (const std::string& userScript, const std::string& html)
    {
        write (frame (1, text (userScript)) + frame (2, text ("juce://juce.backend/")));
        const auto navigation = next (65);
        ASSERT_TRUE (navigation.has_value());

        allowNavigation (*navigation);

        const auto request = next (66);
        ASSERT_TRUE (request.has_value());

        Bytes page;
        put (page, idOf (*request), 8);
        put (page, 200, 4);
        page = page + text ("text/html") + text (html);
        write (frame (5, page));
    }

    /** Entries ("NAME=value") added to the helper's environment; set before SetUp. */
    std::vector<std::string> helperEnvironment;
    int ours = -1;
    pid_t pid = -1;
    bool exited = false;
};

TEST_F (WebViewHelperProcess, SaysReadyAndLeavesWhenItsSocketCloses)
{
    const auto ready = next (64);
    ASSERT_TRUE (ready.has_value());
    ASSERT_EQ (ready->payload.size(), 8u);
    EXPECT_NE (idOf (*ready), 0u) << "the plug's window id";

    ::close (std::exchange (ours, -1));
    EXPECT_EQ (waitForExit(), 0);
}

TEST_F (WebViewHelperProcess, DropsMalformedFramesAndGoesOn)
{
    ASSERT_TRUE (next (64).has_value());

    Bytes payloadOfAnIdAndAnAnswer;
    put (payloadOfAnIdAndAnAnswer, 12345, 8);
    payloadOfAnIdAndAnAnswer.push_back (1);

    const Bytes oversized (16u * 1024u * 1024u + 1u, 0x41);
    write (frame (999, text ("unknown type"))                                // a type it does not know
           + frame (2, Bytes{3, 0})                                          // load with a cut-off text
           + frame (2, text ("juce://juce.backend/") + Bytes{0})             // a byte too many
           + frame (4, Bytes{1, 2, 3})                                       // a decision cut short
           + frame (4, payloadOfAnIdAndAnAnswer)                             // for no pending navigation
           + frame (67, text ("a type the plug-in sends, not the helper"))); // wrong direction
    write (frame (3, {}, (std::uint32_t)oversized.size()) + oversized);      // skipped whole

    // Still listening: a proper load asks for its navigation, then for the page.
    write (frame (1, text ("window.__JUCE__ = {};")) + frame (2, text ("juce://juce.backend/")));
    const auto navigation = next (65);
    ASSERT_TRUE (navigation.has_value());
    EXPECT_EQ (urlOf (*navigation), "juce://juce.backend/");

    allowNavigation (*navigation);

    const auto request = next (66);
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (urlOf (*request), "juce://juce.backend/");

    Bytes notFound;
    put (notFound, idOf (*request), 8);
    put (notFound, 404, 4);
    notFound = notFound + text ("") + text ("");
    write (frame (5, notFound));

    // It handled the answer and still takes the next load: what follows a frame is the proof
    // that it went on, not a quiet moment.
    write (frame (2, text ("juce://juce.backend/again")));
    const auto again = next (65);
    ASSERT_TRUE (again.has_value()) << "exit " << waitForExit (0);
    EXPECT_EQ (urlOf (*again), "juce://juce.backend/again");
    EXPECT_TRUE (isRunning()) << "alive after every malformed frame";

    // A header without the marker: the stream is no longer trusted and the helper leaves.
    write (frame (2, text ("x"), 5, 0x0000));
    EXPECT_EQ (waitForExit(), 5);
}

TEST_F (WebViewHelperProcess, DeliversEventsToThePagesBridgeWithTheirJsonIntact)
{
    ASSERT_TRUE (next (64).has_value());

    // A bridge that answers each event with its id and the text it parsed from the JSON.
    loadPage ("var post = function (t) { window.webkit.messageHandlers.__velto__.postMessage (t); };"
              "window.__JUCE__ = { backend: { emitByBackend: function (id, json) {"
              "  post (id + '|' + JSON.parse (json).text); } } };"
              "post ('started');",
              "<!DOCTYPE html><html><body></body></html>");

    const auto started = next (67);
    ASSERT_TRUE (started.has_value());
    ASSERT_EQ (textOf (*started), "started");

    const auto event = [] (const std::string& id, const std::string& json)
    { return frame (7, text (id) + text (json)); };

    // Dropped: cut short, not UTF-8, a zero byte in the text; the next one arrives whole.
    write (frame (7, text ("veltoFrame")) + event ("veltoFrame", "{\"text\": \"\xff\"}") +
           event ("veltoFrame", std::string ("{\"text\": \"a\0b\"}", 15)) +
           event ("veltoFrame", R"({"text": "quote \" backslash \\ \u4e2d </script>"})"));

    const auto delivered = next (67);
    ASSERT_TRUE (delivered.has_value()) << "exit " << waitForExit (0);
    EXPECT_EQ (textOf (*delivered), "veltoFrame|quote \" backslash \\ \xe4\xb8\xad </script>");
}

// GTK would choose Wayland on a Wayland desktop, where a plug cannot be embedded.
class WebViewHelperProcessOnWayland : public WebViewHelperProcess
{
protected:
    WebViewHelperProcessOnWayland()
    {
        helperEnvironment = {"GDK_BACKEND=wayland", "WAYLAND_DISPLAY=velto-no-such-display"};
    }
};

TEST_F (WebViewHelperProcessOnWayland, StillMakesAnX11Plug)
{
    const auto ready = next (64);
    ASSERT_TRUE (ready.has_value()) << "exit " << waitForExit (0);
    EXPECT_NE (idOf (*ready), 0u);
}

class WebViewHelperProcessInAFreshHome : public WebViewHelperProcess
{
protected:
    WebViewHelperProcessInAFreshHome()
    {
        home.createDirectory();
        const auto path = home.getFullPathName().toStdString();
        helperEnvironment = {"HOME=" + path, "XDG_CACHE_HOME=" + path + "/cache",
                             "XDG_DATA_HOME=" + path + "/data", "XDG_CONFIG_HOME=" + path + "/config"};
    }

    ~WebViewHelperProcessInAFreshHome() override { home.deleteRecursively(); }

    const juce::File home = velto::test::makeTemporaryFolderName ("velto-helper-home");
};

TEST_F (WebViewHelperProcessInAFreshHome, KeepsNothingOnDisk)
{
    ASSERT_TRUE (next (64).has_value());
    loadPage ("window.webkit.messageHandlers.__velto__.postMessage('started');",
              "<!doctype html><title>t</title><p>page</p>");

    const auto message = next (67);
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (std::string (message->payload.begin() + 4, message->payload.end()), "started");

    ::close (std::exchange (ours, -1));
    EXPECT_EQ (waitForExit(), 0);

    for (const auto& folder : {"cache", "data", "config"})
        EXPECT_FALSE (home.getChildFile (folder).getChildFile ("velto-webview-helper").exists()) << folder;
}

TEST (WebViewHelperArguments, WithoutASocketTheHelperRefusesToRun)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
    };

    const Case cases[] = {
        {"none", {}},
        {"not a number", {"--socket-fd=three"}},
        {"not open", {"--socket-fd=987"}},
        {"negative", {"--socket-fd=-1"}},
    };

    for (const auto& c : cases)
    {
        juce::StringArray command{helperExecutable().getFullPathName()};

        for (const auto& a : c.arguments)
            command.add (a);

        juce::ChildProcess process;
        ASSERT_TRUE (process.start (command)) << c.name;
        ASSERT_TRUE (process.waitForProcessToFinish (patienceMs)) << c.name;
        EXPECT_EQ (process.getExitCode(), 2u) << c.name;
    }
}

} // namespace
