/*
 * Exercises the link between the host and its web view helper on three levels. Frames are first
 * encoded and decoded in memory, then passed through a HelperConnection whose other socket end the
 * test holds, and last exchanged with real child processes started by WebKitHelperBackend. The
 * connection works beside the test thread, so its results are polled with waitFor; what the
 * backend reports through the message loop needs pumpUntil, which also runs that loop. The process
 * tests set DISPLAY and install a backend factory before they build a component. FakeHelper stands
 * in for the helper with a shell script and leaves its findings in files that the tests read back.
 */
#include "editor/webview/HelperConnection.h"
#include "editor/webview/HelperFrameDecoder.h"
#include "editor/webview/WebBrowserComponent.h"
#include "editor/webview/WebKitHelperBackend.h"
#include "editor/webview/WebViewDiagnostics.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace juce
{
// Handles one message of the framework's queue and tells whether there was one. Passing true makes
// it return at once on an empty queue instead of waiting, which the loops below rely on to keep
// checking their deadline.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace velto::helper;
using Bytes = std::vector<std::uint8_t>;

// How long a test waits for what it is about before it gives up: only a guard against hanging,
// never a measure of speed.
constexpr std::chrono::seconds patience{60};

/** Polls until done() or the patience runs out; for what other threads and processes do. */
template <typename Predicate>
bool waitFor (Predicate&& done)
{
    // done() is asked before the clock, so a condition that came true during the last sleep still
    // counts as success. This loop dispatches no messages: a condition that depends on the message
    // loop would time out here.
    for (const auto end = std::chrono::steady_clock::now() + patience; !done();)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

// Builds the eight header bytes by hand, low byte first: length in bytes 0 to 3, type in 4 and 5,
// marker in 6 and 7. header (10, 67) begins 0a 00 00 00 43 00. Unlike encodeFrame it takes no
// payload, so a test can announce a length that does not match what follows, or give a wrong
// marker.
Bytes header (std::uint32_t length, std::uint16_t type, std::uint16_t marker = frameMarker)
{
    return {static_cast<std::uint8_t> (length),       static_cast<std::uint8_t> (length >> 8),
            static_cast<std::uint8_t> (length >> 16), static_cast<std::uint8_t> (length >> 24),
            static_cast<std::uint8_t> (type),         static_cast<std::uint8_t> (type >> 8),
            static_cast<std::uint8_t> (marker),       static_cast<std::uint8_t> (marker >> 8)};
}

Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Bytes textFrame (MessageType type, const std::string& text)
{
    return encodeFrame (type, PayloadWriter().text (text).get());
}

// Reads the payload as exactly one text. The check comes after the read, because the reader
// reports a short payload or left-over bytes only through isComplete(); an empty payload therefore
// gives "<malformed>", which the decoder table expects.
std::string firstText (const Frame& frame)
{
    PayloadReader reader{frame.payload};
    const auto text = reader.text();
    return reader.isComplete() ? text : "<malformed>";
}

TEST (WebViewProtocolFrame, PayloadFieldsRoundTrip)
{
    // The eight bytes of the u64 all differ, so a writer and reader that disagreed on their order
    // would be caught. The literal "\0x" is a zero byte followed by the letter x; its length is
    // passed explicitly because a C string would end at the zero.
    const auto payload =
        PayloadWriter().u64 (0x0102030405060708ull).u32 (404).u8 (1).text ("text/css").bytes ("\0x", 2).get();
    PayloadReader reader{payload};
    EXPECT_EQ (reader.u64(), 0x0102030405060708ull);
    EXPECT_EQ (reader.u32(), 404u);
    EXPECT_EQ (reader.u8(), 1u);
    EXPECT_EQ (reader.text(), "text/css");
    EXPECT_EQ (reader.bytes(), (Bytes{0, 'x'}));
    EXPECT_TRUE (reader.isComplete());
}

TEST (WebViewProtocolFrame, MalformedPayloadsAreNeverComplete)
{
    struct Case
    {
        const char* name;
        Bytes payload;
    };

    // Each payload fails in its own way when read as a u64 and a text. In the third, 14 bytes are
    // present while the text claims 1000. In the fourth, adding the claimed length to the 12 bytes
    // already read wraps to 11 in 32-bit arithmetic, so a bounds check written as such a sum would
    // let it through.
    const Case cases[] = {
        {"empty", {}},
        {"id cut short", {1, 2, 3}},
        {"text longer than the payload", PayloadWriter().u64 (1).u32 (1000).get() + Bytes{'a', 'b'}},
        {"text length near 4 GiB", PayloadWriter().u64 (1).u32 (0xffffffffu).get()},
        {"bytes left over", PayloadWriter().u64 (1).text ("url").u8 (0).get()},
    };

    for (const auto& c : cases)
    {
        PayloadReader reader{c.payload};
        // The fields are read without a check in between, as a handler may do: a failed read must
        // leave the reader usable, and one isComplete() at the end must give the verdict on all of
        // them.
        reader.u64();
        const auto text = reader.text();
        EXPECT_FALSE (reader.isComplete()) << c.name;
        // Guards against a reader that believes the length field and returns, or allocates, more
        // than the payload holds.
        EXPECT_LE (text.size(), c.payload.size()) << c.name;
    }
}

TEST (WebViewProtocolFrame, DecoderDropsWhatItCannotUseAndKeepsTheRest)
{
    struct Case
    {
        const char* name;
        Bytes stream;
        std::vector<std::string> texts; // texts of the frames that come out
        bool broken;
        bool atBoundary;
    };

    const auto good = textFrame (MessageType::scriptMessage, "after");
    // A wrong length and a wrong marker are treated differently. An oversized frame still says how
    // many bytes to skip, so the good frame after it comes out and the stream is not broken.
    // Without the marker the length means nothing and the next frame cannot be found, so even the
    // good frame is lost. A stream that merely ends early is not broken, but it is not at a frame
    // boundary either.
    const Case cases[] = {
        {"two frames", textFrame (MessageType::loadUrl, "a") + good, {"a", "after"}, false, true},
        {"empty payload", header (0, 67) + good, {"<malformed>", "after"}, false, true},
        {"short: header only in part", Bytes{5, 0, 0}, {}, false, false},
        {"short: payload cut off", header (10, 67) + Bytes{1, 2, 3}, {}, false, false},
        {"oversized, skipped whole",
         header (maxPayloadSize + 1, 67) + Bytes (maxPayloadSize + 1, 0xaa) + good,
         {"after"},
         false,
         true},
        {"unknown type, still a frame",
         textFrame (static_cast<MessageType> (999), "odd") + good,
         {"odd", "after"},
         false,
         true},
        {"no marker: stream broken", header (1, 67, 0x1234) + Bytes{0} + good, {}, true, false},
    };

    for (const auto& c : cases)
    {
        // How the bytes are cut must not change the result. Single bytes stop at every possible
        // place, and 7 is one less than the header size, so the cuts fall at shifting positions in
        // headers and payloads. The last chunk may be shorter: 11 bytes in chunks of 7 arrive as 7
        // and 4.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, c.stream.size()})
        {
            FrameDecoder decoder;
            std::vector<std::string> texts;

            for (std::size_t i = 0; i < c.stream.size(); i += chunk)
                decoder.feed (c.stream.data() + i, std::min (chunk, c.stream.size() - i),
                              [&] (Frame&& frame) { texts.push_back (firstText (frame)); });

            EXPECT_EQ (texts, c.texts) << c.name << ", chunk " << chunk;
            EXPECT_EQ (decoder.isBroken(), c.broken) << c.name;
            EXPECT_EQ (decoder.isAtFrameBoundary(), c.atBoundary) << c.name;

            if (chunk == 1 && c.stream.size() > 100000)
                break; // the large stream once byte by byte is enough
        }
    }
}

//==============================================================================
class WebViewHelperConnection : public testing::Test
{
protected:
    // The connection gets sockets[0] and the test keeps sockets[1] to play the helper. The
    // callback only counts, since the tests ask whether the owner was woken and not how often.
    void SetUp() override
    {
        int sockets[2];
        ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        peer = sockets[1];
        connection = std::make_unique<velto::HelperConnection> (sockets[0], [this] { ++wakeUps; });
    }

    // The connection goes first, while its peer and the counter used by its callback still exist.
    // A negative peer means the test has already closed that end; closing the number again could
    // hit a descriptor opened since.
    void TearDown() override
    {
        connection.reset();

        if (peer >= 0)
            ::close (peer);
    }

    void peerWrites (const Bytes& bytes) const
    {
        ASSERT_EQ (::send (peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    }

    /** Sends a frame far larger than the socket's buffer, which holds the writer until the peer
        reads; returns once the writer has taken it off the queue. */
    void holdTheWriter (std::size_t size) const
    {
        ASSERT_TRUE (connection->send (MessageType::evaluateScript,
                                       PayloadWriter().text (std::string (size, 'x')).get()));
        ASSERT_TRUE (waitFor ([&] { return connection->getPendingCount() == 0; }));
    }

    // Reads frames until `count` came or the stream stalls.
    std::vector<Frame> peerReads (std::size_t count) const
    {
        // One decoder serves all reads, because a frame can be spread over several of them. One
        // read can also complete several frames, so more than `count` may come back, and callers
        // compare the exact size.
        FrameDecoder decoder;
        std::vector<Frame> frames;
        std::uint8_t buffer[65536];

        while (frames.size() < count)
        {
            // Limits each recv, not the whole loop, so a large frame that keeps arriving is not
            // cut short. After a stall recv returns -1, at the end of the stream 0; both end the
            // loop with the frames read so far.
            timeval timeout{static_cast<time_t> (patience.count()), 0};
            ::setsockopt (peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
            const auto n = ::recv (peer, buffer, sizeof (buffer), 0);

            if (n <= 0)
                break;

            decoder.feed (buffer, static_cast<std::size_t> (n),
                          [&] (Frame&& f) { frames.push_back (std::move (f)); });
        }

        return frames;
    }

    int peer = -1;
    // Atomic because the callback may run on a thread of the connection while the test reads the
    // count.
    std::atomic<int> wakeUps{0};
    std::unique_ptr<velto::HelperConnection> connection;
};

TEST_F (WebViewHelperConnection, ReceivedFramesArriveInOrderPastMalformedOnes)
{
    // Four frames go out and three are expected: the oversized one is skipped inside the decoder,
    // while the unknown type is passed on.
    peerWrites (textFrame (MessageType::scriptMessage, "one") + header (maxPayloadSize + 10, 67) +
                Bytes (maxPayloadSize + 10, 0) + textFrame (static_cast<MessageType> (4242), "unknown") +
                textFrame (MessageType::scriptMessage, "two"));

    std::vector<Frame> frames;
    // Frames may arrive over several polls and takeReceived() hands each one over once, so they
    // are gathered outside the predicate. Asking only the last poll would miss the earlier ones.
    ASSERT_TRUE (waitFor (
        [&]
        {
            for (auto& f : connection->takeReceived())
                frames.push_back (std::move (f));

            return frames.size() >= 3;
        }));

    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (firstText (frames[0]), "one");
    EXPECT_EQ (frames[1].type, 4242); // the owner drops a type it does not know
    EXPECT_EQ (firstText (frames[2]), "two");
    EXPECT_GT (wakeUps.load(), 0);
    EXPECT_FALSE (connection->isClosed());
}

TEST_F (WebViewHelperConnection, AStreamWithoutFramingClosesTheConnection)
{
    peerWrites (header (3, 67, 0xbeef) + Bytes{1, 2, 3});
    ASSERT_TRUE (waitFor ([&] { return connection->isClosed(); }));
    EXPECT_TRUE (connection->takeReceived().empty());

    std::uint8_t byte;
    // A recv result of 0 is the end of the stream, so this shows that the connection has really
    // closed its socket and not merely set a flag.
    EXPECT_EQ (::recv (peer, &byte, 1, 0), 0) << "the helper sees its socket close";
    EXPECT_FALSE (connection->send (MessageType::loadUrl, PayloadWriter().text ("x").get()));
}

// std::exchange leaves -1 in peer, so that TearDown does not close the descriptor a second time.
TEST_F (WebViewHelperConnection, PeerClosingIsSeenAndWakesTheOwner)
{
    ::close (std::exchange (peer, -1));
    ASSERT_TRUE (waitFor ([&] { return connection->isClosed(); }));
    EXPECT_GT (wakeUps.load(), 0);
}

TEST_F (WebViewHelperConnection, WritingToAPeerThatStoppedReadingClosesWithoutASignal)
{
    // The peer still holds its end open, so only the write can tell; SIGPIPE would end the host.
    ASSERT_EQ (::shutdown (peer, SHUT_RD), 0);
    // The first send still succeeds, since it only puts the frame in the queue. The failure shows
    // when the writer reaches the socket, which closes the connection; from then on send refuses.
    ASSERT_TRUE (
        connection->send (MessageType::loadUrl, PayloadWriter().text ("juce://juce.backend/").get()));
    ASSERT_TRUE (waitFor ([&] { return connection->isClosed(); }));
    EXPECT_GT (wakeUps.load(), 0);
    EXPECT_FALSE (connection->send (MessageType::loadUrl, PayloadWriter().text ("x").get()));
}

// Nothing takes frames while the flood arrives, so the backlog can only grow. Of limit + 100
// numbered frames, those from 0 to limit - 1 are kept; the next one goes past the bound and closes
// the connection.
TEST_F (WebViewHelperConnection, APeerFloodingFasterThanItIsHandledIsCutOff)
{
    constexpr auto limit = velto::HelperConnection::maxReceivedFrames;
    Bytes flood;

    for (std::size_t i = 0; i < limit + 100; ++i)
        flood = flood + textFrame (MessageType::scriptMessage, std::to_string (i));

    peerWrites (flood);
    ASSERT_TRUE (waitFor ([&] { return connection->isClosed(); }));

    // What came within the bound is still handed over, in order.
    const auto frames = connection->takeReceived();
    ASSERT_EQ (frames.size(), limit);
    EXPECT_EQ (firstText (frames.front()), "0");
    EXPECT_EQ (firstText (frames.back()), std::to_string (limit - 1));

    std::uint8_t byte;
    EXPECT_EQ (::recv (peer, &byte, 1, 0), 0) << "the helper sees its socket close";
}

TEST_F (WebViewHelperConnection, OnlyTheNewestPendingLatestOnlyFrameIsSent)
{
    // Big enough to fill the socket's buffer, yet it has to stay within maxPayloadSize, or send
    // would refuse it and the writer would not be held.
    const std::size_t large = 4u * 1024u * 1024u;
    holdTheWriter (large);

    // The last argument marks a frame as replaceable by a newer one of its kind. Frame 2 displaces
    // frame 1, and frame 3 displaces frame 2, which makes two dropped. The completion is not
    // marked and stays. Since it arrives before frame 3, the newer frame joins the end of the
    // queue and does not take over the place of the one it replaces.
    connection->send (MessageType::evaluateScript, PayloadWriter().text ("frame 1").get(), true);
    connection->send (MessageType::evaluateScript, PayloadWriter().text ("completion").get());
    connection->send (MessageType::evaluateScript, PayloadWriter().text ("frame 2").get(), true);
    connection->send (MessageType::evaluateScript, PayloadWriter().text ("frame 3").get(), true);

    const auto frames = peerReads (3);
    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (firstText (frames[0]).size(), large);
    EXPECT_EQ (firstText (frames[1]), "completion");
    EXPECT_EQ (firstText (frames[2]), "frame 3");
    EXPECT_EQ (connection->getDroppedCount(), 2u);
}

TEST_F (WebViewHelperConnection, TheQueueIsBoundedAndSendNeverBlocks)
{
    // The large frame has left the queue by the time this returns, so it takes up no place there:
    // of the maxPendingFrames + 50 sends below, exactly maxPendingFrames are accepted and 50
    // refused.
    holdTheWriter (4u * 1024u * 1024u);

    // The peer reads nothing meanwhile, so a send that waited for the writer would never return.
    auto sending = std::async (
        std::launch::async,
        [this]
        {
            std::size_t accepted = 0;

            for (std::size_t i = 0; i < velto::HelperConnection::maxPendingFrames + 50; ++i)
                accepted += connection->send (MessageType::evaluateScript, PayloadWriter().text ("c").get())
                                ? 1u
                                : 0u;

            return accepted;
        });

    // The wait has to be limited here, because both get() and the destructor of a future from
    // std::async block until the task has finished. If send did block, the test would hang instead
    // of failing.
    if (sending.wait_for (patience) != std::future_status::ready)
    {
        ADD_FAILURE() << "send blocked";
        ::shutdown (peer, SHUT_RDWR); // lets the writer go, so the sends can finish
    }

    EXPECT_EQ (sending.get(), velto::HelperConnection::maxPendingFrames);
    EXPECT_FALSE (connection->send (MessageType::evaluateScript, Bytes (maxPayloadSize + 1, 0)));
}

//==============================================================================
struct ScopedDisplay
{
    // Sets DISPLAY for the whole process until the end of the scope. The previous value is kept as
    // an optional, so that a variable that was unset is removed again and not left behind as an
    // empty one.
    explicit ScopedDisplay (const char* value)
    {
        // Copied into a string, because setenv may invalidate the pointer that getenv returned.
        if (const auto* old = std::getenv ("DISPLAY"))
            previous = old;

        ::setenv ("DISPLAY", value, 1);
    }

    ~ScopedDisplay()
    {
        if (previous.has_value())
            ::setenv ("DISPLAY", previous->c_str(), 1);
        else
            ::unsetenv ("DISPLAY");
    }

    std::optional<std::string> previous;
};

// Casting to a reference throws std::bad_cast if the component got another backend, for instance
// because no factory was in place when it was built.
velto::WebKitHelperBackend& webKit (velto::WebBrowserComponent& browser)
{
    return dynamic_cast<velto::WebKitHelperBackend&> (browser.getBackend());
}

/** Runs the message loop until done() or the patience runs out. */
template <typename Predicate>
bool pumpUntil (Predicate&& done)
{
    for (const auto end = std::chrono::steady_clock::now() + patience; !done();)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        // Handles one message per round, so done() is asked again after each. It sleeps only when
        // the queue was empty, which lets a backlog be worked off without pauses.
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

/** Handles every message already posted, and nothing later. */
void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Takes a fresh snapshot on each call, read through the same JSON text that the diagnostics give
// out. Values to be compared before and after an action need a call on either side of it.
juce::var diagnostics()
{
    return juce::JSON::parse (velto::WebViewDiagnostics::toJson());
}

// A stand-in helper leaves as soon as its socket closes, however long the machine takes to let
// it: closing waits for that (and for a kill to land) instead of killing it on a timer.
const velto::HelperProcess::ExitWaits waitForTheExit{patience, patience};

TEST (WebViewHelperBackend, AHelperThatCannotStartLeavesAMessage)
{
    // DISPLAY must be set here. Without it the backend gives the same message before it looks at
    // the path, and the test would pass for the wrong reason.
    const ScopedDisplay display{":9999"};
    const velto::WebViewBackend::ScopedFactory factory{
        [] (velto::WebViewBackendClient& client)
        {
            return std::make_unique<velto::WebKitHelperBackend> (
                client, juce::File ("/nonexistent/velto-webview-helper"));
        }};

    velto::WebBrowserComponent browser{velto::WebBrowserComponent::Options{}.withNativeIntegrationEnabled()};
    // None of these calls has a helper to reach, and none may fail because of it. The message is
    // checked without running the message loop: a failed start is known as soon as the component
    // exists.
    browser.setVisible (true);
    browser.goToURL (velto::WebBrowserComponent::getResourceProviderRoot());
    browser.emitEventIfBrowserIsVisible ("veltoFrame", 1);

    EXPECT_FALSE (webKit (browser).isAvailable());
    EXPECT_EQ (webKit (browser).getMessage(), velto::WebKitHelperBackend::cannotStartMessage);
}

TEST (WebViewHelperBackend, AHelperThatDiesLeavesAMessageAndIsReaped)
{
    const ScopedDisplay display{":9999"};
    const velto::WebViewBackend::ScopedFactory factory{[] (velto::WebViewBackendClient& client) {
        return std::make_unique<velto::WebKitHelperBackend> (client, juce::File ("/bin/false"));
    }};

    velto::WebBrowserComponent browser{velto::WebBrowserComponent::Options{}.withNativeIntegrationEnabled()};
    auto& backend = webKit (browser);
    // /bin/false can be started, so at first there is nothing to report. Its exit becomes known
    // only through the message loop, which has not run yet, so this check does not race with the
    // process.
    EXPECT_TRUE (backend.getMessage().isEmpty());

    ASSERT_TRUE (pumpUntil ([&] { return !backend.getMessage().isEmpty(); }));
    EXPECT_EQ (backend.getMessage(), velto::WebKitHelperBackend::stoppedMessage);
    EXPECT_FALSE (backend.isAvailable());
    browser.goToURL ("juce://juce.backend/"); // nothing to send to: dropped
}

TEST (WebViewHelperBackend, NoDisplayMeansNoHelper)
{
    // ScopedDisplay can only give the variable a value, so the old one is saved and restored by
    // hand. It is copied before unsetenv, after which the pointer may no longer be valid.
    const char* old = std::getenv ("DISPLAY");
    const std::optional<std::string> previous =
        old != nullptr ? std::optional<std::string> (old) : std::nullopt;
    ::unsetenv ("DISPLAY");

    {
        // This program exists and could be started, so the message can only come from the missing
        // DISPLAY.
        const velto::WebViewBackend::ScopedFactory factory{[] (velto::WebViewBackendClient& client) {
            return std::make_unique<velto::WebKitHelperBackend> (client, juce::File ("/bin/sleep"));
        }};
        velto::WebBrowserComponent browser;
        EXPECT_EQ (webKit (browser).getMessage(), velto::WebKitHelperBackend::cannotStartMessage);
    }

    if (previous.has_value())
        ::setenv ("DISPLAY", previous->c_str(), 1);
}

//==============================================================================
/** A stand-in helper: a shell script that notes its pid and open descriptors, writes the given
    frames to its socket, then records what it is sent until the socket closes, ignores its
    socket and stays, or writes the frames again and again until writing fails. */
class FakeHelper
{
public:
    enum class Then
    {
        records,
        stays,
        floods
    };

    FakeHelper (const Bytes& toSend, Then then)
    {
        folder.createDirectory();
        juce::String octal;

        // Every byte becomes a three-digit octal escape for the shell's printf: 34 turns into \042
        // and 0 into \000. The fixed width keeps a following digit from being read as part of the
        // escape, and neither a zero byte nor a quote appears literally in the script. With
        // nothing to send, printf '' writes nothing.
        for (const auto byte : toSend)
            octal << juce::String::formatted ("\\%03o", byte);

        const auto in = [this] (const char* name)
        { return "'" + folder.getChildFile (name).getFullPathName() + "'"; };
        // The order of the lines matters. The pid is written before the descriptor list, and the
        // list is renamed into place when complete, so whoever sees "fds" can read both files.
        // exec lets cat or sleep take over the shell's process, so the recorded pid stays that of
        // the program the backend has to end. Descriptor 3 is the socket; the staying variant
        // closes it, so sleep never notices what happens to it.
        const juce::StringArray lines{
            "#!/bin/sh",
            "echo $$ > " + in ("pid"),
            "ls /proc/$$/fd > " + in ("fds.part") + " && mv " + in ("fds.part") + " " + in ("fds"),
            "printf '" + octal + "' >&3",
            then == Then::records ? "exec cat <&3 > " + in ("received")
            : then == Then::stays ? juce::String ("exec sleep 30 3<&-")
                                  : "while printf '" + octal + "' >&3; do :; done",
        };
        // Written without a Unicode header and with plain \n endings: the system looks for #! in
        // the first two bytes, and a \r would become part of the interpreter's name.
        script.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n");
        script.setExecutePermission (true);
    }

    ~FakeHelper() { folder.deleteRecursively(); }

    bool hasStarted() const { return folder.getChildFile ("fds").existsAsFile(); }
    // Gives 0 while the file is missing or empty. As kill (0, ...) addresses the caller's own
    // process group, a test should wait for hasStarted() before it uses the result.
    pid_t getProcessId() const { return folder.getChildFile ("pid").loadFileAsString().getIntValue(); }
    juce::StringArray getOpenDescriptors() const
    {
        return juce::StringArray::fromLines (folder.getChildFile ("fds").loadFileAsString().trim());
    }

    // Decodes the recording from its start each time. A frame that cat has written only in part
    // does not come out yet, so this can be polled while the helper is still receiving.
    std::vector<Frame> getReceived() const
    {
        juce::MemoryBlock bytes;
        folder.getChildFile ("received").loadFileAsData (bytes);
        std::vector<Frame> frames;
        FrameDecoder().feed (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize(),
                             [&] (Frame&& frame) { frames.push_back (std::move (frame)); });
        return frames;
    }

    // Only a name at this point; the constructor creates the folder. It must be declared before
    // script, which is derived from it.
    const juce::File folder = velto::test::makeTemporaryFolderName ("velto-fake-helper");
    const juce::File script = folder.getChildFile ("helper");
};

// The factory is needed only while the component is constructed, so it may end with this function.
// The fake must outlive the returned view, as its destructor deletes the script and the files the
// helper writes to; tests therefore declare it first.
std::unique_ptr<velto::WebBrowserComponent> viewWith (const FakeHelper& fake,
                                                      const velto::WebBrowserComponent::Options& options,
                                                      velto::HelperProcess::ExitWaits waits = waitForTheExit)
{
    const velto::WebViewBackend::ScopedFactory factory{[&] (velto::WebViewBackendClient& client) {
        return std::make_unique<velto::WebKitHelperBackend> (client, fake.script, waits);
    }};

    return std::make_unique<velto::WebBrowserComponent> (options);
}

TEST (WebViewHelperBackend, TheHelperGetsNoDescriptorOfTheHostButItsSocket)
{
    const ScopedDisplay display{":9999"};
    const FakeHelper fake{{}, FakeHelper::Then::records};

    // Not close-on-exec, as a careless library in the host might leave one.
    const int open = ::open ("/dev/null", O_RDONLY);
    // F_DUPFD picks the lowest free number from 200 up and leaves the close-on-exec flag off. The
    // high number cannot be confused with descriptors that the shell opens for itself. It must
    // exist before the view is made, because the helper is started then.
    const int inheritable = ::fcntl (open, F_DUPFD, 200);
    ::close (open);
    ASSERT_GE (inheritable, 200);

    auto view = viewWith (fake, velto::WebBrowserComponent::Options{});
    ASSERT_TRUE (pumpUntil ([&] { return fake.hasStarted(); }));
    const auto descriptors = fake.getOpenDescriptors();
    view.reset();
    ::close (inheritable);

    EXPECT_TRUE (descriptors.contains ("3")) << descriptors.joinIntoString (" ");
    EXPECT_FALSE (descriptors.contains (juce::String (inheritable))) << descriptors.joinIntoString (" ");
}

TEST (WebViewHelperBackend, AHelperThatStaysAfterItsSocketClosesIsKilledAndReaped)
{
    const ScopedDisplay display{":9999"};
    const FakeHelper fake{{}, FakeHelper::Then::stays};

    // The usual wait before the kill, far shorter than the stand-in's own 30 s.
    auto waits = waitForTheExit;
    // Only the wait before the kill returns to its default. The rest keeps the long patience, so a
    // slow machine still has time to reap the killed process.
    waits.toLeave = velto::HelperProcess::ExitWaits{}.toLeave;
    auto view = viewWith (fake, velto::WebBrowserComponent::Options{}, waits);
    ASSERT_TRUE (pumpUntil ([&] { return fake.hasStarted(); }));
    const auto pid = fake.getProcessId();
    ASSERT_GT (pid, 0);

    // The counter covers the whole process, and other tests may have raised it, so only the
    // difference is checked.
    const auto killedBefore = static_cast<int> (diagnostics()["helpersKilled"]);
    view.reset();
    EXPECT_EQ (static_cast<int> (diagnostics()["helpersKilled"]), killedBefore + 1);
    EXPECT_EQ (diagnostics()["lastHelperExit"].toString(), "signal 9") << "not waited out";
    errno = 0;
    // Signal 0 sends nothing and only asks whether the process exists. A zombie still exists, so
    // ESRCH shows that it was reaped as well as ended. errno is cleared first so that an older
    // value cannot pass for the answer.
    EXPECT_EQ (::kill (pid, 0), -1) << "a zombie or still running";
    EXPECT_EQ (errno, ESRCH);
}

// The helper repeats one call to "echo" without end, and the host answers each call it handles, so
// traffic runs both ways. The member order is needed: view is built last from fake and counts into
// calls, and it is destroyed first, while both still exist.
class WebViewFloodingHelper : public testing::Test
{
protected:
    const ScopedDisplay display{":9999"};
    const FakeHelper fake{
        encodeFrame (
            MessageType::scriptMessage,
            PayloadWriter()
                .text (R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[1],"resultId":3}})")
                .get()),
        FakeHelper::Then::floods};
    int calls = 0;
    std::unique_ptr<velto::WebBrowserComponent> view = viewWith (
        fake, velto::WebBrowserComponent::Options{}.withNativeIntegrationEnabled().withNativeFunction (
                  "echo",
                  [this] (const auto& arguments, auto completion)
                  {
                      ++calls;
                      completion (arguments[0]);
                  }));
};

TEST_F (WebViewFloodingHelper, IsCutOffAndTheHostCarriesOn)
{
    view->setVisible (true);

    // The message loop is held, as by a host busy elsewhere, so the received frames pile up
    // until the bound is reached however fast this machine handles them.
    ASSERT_TRUE (waitFor ([&] { return !webKit (*view).isAvailable(); }));
    // Received frames are handled on the message loop, which has not run yet. The backend already
    // reports itself unavailable, but neither the calls nor the message for the user have come
    // through.
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (webKit (*view).getMessage().isEmpty());

    ASSERT_TRUE (pumpUntil ([&] { return !webKit (*view).getMessage().isEmpty(); }));
    EXPECT_EQ (webKit (*view).getMessage(), velto::WebKitHelperBackend::stoppedMessage);
    // The frames accepted before the cut-off are still handled once the loop runs, so the bound
    // costs the host none of what it had taken in.
    EXPECT_GT (calls, 0);
    errno = 0;
    EXPECT_EQ (::kill (fake.getProcessId(), 0), -1) << "reaped";
}

TEST_F (WebViewFloodingHelper, ClosingTheViewWhileItWritesIsSafe)
{
    view->setVisible (true);
    // Waits for a first call to make sure that frames are flowing in both directions; closing a
    // view whose helper had not started yet would test something else.
    ASSERT_TRUE (pumpUntil ([&] { return calls > 0; }));

    // Replies are still queued and the helper is mid-write when the view goes.
    const auto pid = fake.getProcessId();
    view.reset();
    dispatchPendingMessages(); // late messages for the view find it gone
    errno = 0;
    EXPECT_EQ (::kill (pid, 0), -1) << "reaped";
}

TEST (WebViewHelperBackend, AResourceTooLargeForOneFrameIsAnsweredNotFound)
{
    const ScopedDisplay display{":9999"};
    const auto request = encodeFrame (MessageType::resourceRequest,
                                      PayloadWriter().u64 (77).text ("juce://juce.backend/large.bin").get());
    const FakeHelper fake{request, FakeHelper::Then::records};
    bool asked = false;

    auto view =
        viewWith (fake, velto::WebBrowserComponent::Options{}.withResourceProvider (
                            [&] (const juce::String&)
                            {
                                asked = true;
                                // The data alone would just fill one payload. The response also
                                // carries the request id and a status, 8 and 4 bytes, so it cannot
                                // fit, and the backend has to answer with 404 instead.
                                return std::optional<velto::WebViewResource> (
                                    {std::vector<std::byte> (maxPayloadSize), "application/octet-stream"});
                            }));

    const auto response = [&]() -> std::optional<Frame>
    {
        for (auto& frame : fake.getReceived())
            if (frame.type == static_cast<std::uint16_t> (MessageType::resourceResponse))
                return std::move (frame);

        return std::nullopt;
    };

    ASSERT_TRUE (pumpUntil ([&] { return asked; }));
    // The answer passes through the connection, the script's cat and a file, so it is polled for.
    // Without a response the page's request would stay open.
    ASSERT_TRUE (pumpUntil ([&] { return response().has_value(); })) << "left unanswered";

    const auto frame = response();
    PayloadReader reader{frame->payload};
    EXPECT_EQ (reader.u64(), 77u);
    EXPECT_EQ (reader.u32(), 404u);
}

} // namespace
