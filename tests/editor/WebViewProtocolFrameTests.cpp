#include "editor/webview/HelperConnection.h"
#include "editor/webview/HelperFrameDecoder.h"
#include "editor/webview/WebBrowserComponent.h"
#include "editor/webview/WebKitHelperBackend.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace velto::helper;
using Bytes = std::vector<std::uint8_t>;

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

std::string firstText (const Frame& frame)
{
    PayloadReader reader{frame.payload};
    const auto text = reader.text();
    return reader.isComplete() ? text : "<malformed>";
}

TEST (WebViewProtocolFrame, PayloadFieldsRoundTrip)
{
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
        reader.u64();
        const auto text = reader.text();
        EXPECT_FALSE (reader.isComplete()) << c.name;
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
    void SetUp() override
    {
        int sockets[2];
        ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        peer = sockets[1];
        connection = std::make_unique<velto::HelperConnection> (sockets[0], [this] { ++wakeUps; });
    }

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

    template <typename Predicate>
    static bool waitFor (Predicate&& done)
    {
        for (int i = 0; i < 400; ++i)
        {
            if (done())
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return done();
    }

    // Reads frames until `count` came or the stream stalls.
    std::vector<Frame> peerReads (std::size_t count) const
    {
        FrameDecoder decoder;
        std::vector<Frame> frames;
        std::uint8_t buffer[65536];

        while (frames.size() < count)
        {
            timeval timeout{2, 0};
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
    std::atomic<int> wakeUps{0};
    std::unique_ptr<velto::HelperConnection> connection;
};

TEST_F (WebViewHelperConnection, ReceivedFramesArriveInOrderPastMalformedOnes)
{
    peerWrites (textFrame (MessageType::scriptMessage, "one") + header (maxPayloadSize + 10, 67) +
                Bytes (maxPayloadSize + 10, 0) + textFrame (static_cast<MessageType> (4242), "unknown") +
                textFrame (MessageType::scriptMessage, "two"));

    std::vector<Frame> frames;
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
    EXPECT_EQ (::recv (peer, &byte, 1, 0), 0) << "the helper sees its socket close";
    EXPECT_FALSE (connection->send (MessageType::loadUrl, PayloadWriter().text ("x").get()));
}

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
    ASSERT_TRUE (
        connection->send (MessageType::loadUrl, PayloadWriter().text ("juce://juce.backend/").get()));
    ASSERT_TRUE (waitFor ([&] { return connection->isClosed(); }));
    EXPECT_GT (wakeUps.load(), 0);
    EXPECT_FALSE (connection->send (MessageType::loadUrl, PayloadWriter().text ("x").get()));
}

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
    // A frame far larger than the socket's buffer holds the writer until the peer reads.
    const std::string large (4u * 1024u * 1024u, 'x');
    ASSERT_TRUE (connection->send (MessageType::evaluateScript, PayloadWriter().text (large).get()));
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    connection->send (MessageType::evaluateScript, PayloadWriter().text ("frame 1").get(), true);
    connection->send (MessageType::evaluateScript, PayloadWriter().text ("completion").get());
    connection->send (MessageType::evaluateScript, PayloadWriter().text ("frame 2").get(), true);
    connection->send (MessageType::evaluateScript, PayloadWriter().text ("frame 3").get(), true);

    const auto frames = peerReads (3);
    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (firstText (frames[0]).size(), large.size());
    EXPECT_EQ (firstText (frames[1]), "completion");
    EXPECT_EQ (firstText (frames[2]), "frame 3");
    EXPECT_EQ (connection->getDroppedCount(), 2u);
}

TEST_F (WebViewHelperConnection, TheQueueIsBoundedAndSendNeverBlocks)
{
    const std::string large (4u * 1024u * 1024u, 'x');
    ASSERT_TRUE (connection->send (MessageType::evaluateScript, PayloadWriter().text (large).get()));
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    const auto start = std::chrono::steady_clock::now();
    std::size_t accepted = 0;

    for (std::size_t i = 0; i < velto::HelperConnection::maxPendingFrames + 50; ++i)
        accepted +=
            connection->send (MessageType::evaluateScript, PayloadWriter().text ("c").get()) ? 1u : 0u;

    EXPECT_EQ (accepted, velto::HelperConnection::maxPendingFrames);
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
    EXPECT_FALSE (connection->send (MessageType::evaluateScript, Bytes (maxPayloadSize + 1, 0)));
}

//==============================================================================
struct ScopedDisplay
{
    explicit ScopedDisplay (const char* value)
    {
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

velto::WebKitHelperBackend& webKit (velto::WebBrowserComponent& browser)
{
    return dynamic_cast<velto::WebKitHelperBackend&> (browser.getBackend());
}

TEST (WebViewHelperBackend, AHelperThatCannotStartLeavesAMessage)
{
    const ScopedDisplay display{":9999"};
    const velto::WebViewBackend::ScopedFactory factory{
        [] (velto::WebViewBackendClient& client)
        {
            return std::make_unique<velto::WebKitHelperBackend> (
                client, juce::File ("/nonexistent/velto-webview-helper"));
        }};

    velto::WebBrowserComponent browser{velto::WebBrowserComponent::Options{}.withNativeIntegrationEnabled()};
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
    EXPECT_TRUE (backend.getMessage().isEmpty());

    for (int i = 0; i < 400 && backend.getMessage().isEmpty(); ++i)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

    EXPECT_EQ (backend.getMessage(), velto::WebKitHelperBackend::stoppedMessage);
    EXPECT_FALSE (backend.isAvailable());
    browser.goToURL ("juce://juce.backend/"); // nothing to send to: dropped
}

TEST (WebViewHelperBackend, NoDisplayMeansNoHelper)
{
    const char* old = std::getenv ("DISPLAY");
    const std::optional<std::string> previous =
        old != nullptr ? std::optional<std::string> (old) : std::nullopt;
    ::unsetenv ("DISPLAY");

    {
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

        for (const auto byte : toSend)
            octal << juce::String::formatted ("\\%03o", byte);

        const auto in = [this] (const char* name)
        { return "'" + folder.getChildFile (name).getFullPathName() + "'"; };
        const juce::StringArray lines{
            "#!/bin/sh",
            "echo $$ > " + in ("pid"),
            "ls /proc/$$/fd > " + in ("fds.part") + " && mv " + in ("fds.part") + " " + in ("fds"),
            "printf '" + octal + "' >&3",
            then == Then::records ? "exec cat <&3 > " + in ("received")
            : then == Then::stays ? juce::String ("exec sleep 30 3<&-")
                                  : "while printf '" + octal + "' >&3; do :; done",
        };
        script.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n");
        script.setExecutePermission (true);
    }

    ~FakeHelper() { folder.deleteRecursively(); }

    bool hasStarted() const { return folder.getChildFile ("fds").existsAsFile(); }
    pid_t getProcessId() const { return folder.getChildFile ("pid").loadFileAsString().getIntValue(); }
    juce::StringArray getOpenDescriptors() const
    {
        return juce::StringArray::fromLines (folder.getChildFile ("fds").loadFileAsString().trim());
    }

    std::vector<Frame> getReceived() const
    {
        juce::MemoryBlock bytes;
        folder.getChildFile ("received").loadFileAsData (bytes);
        std::vector<Frame> frames;
        FrameDecoder().feed (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize(),
                             [&] (Frame&& frame) { frames.push_back (std::move (frame)); });
        return frames;
    }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("velto-fake-helper", "", false);
    const juce::File script = folder.getChildFile ("helper");
};

template <typename Predicate>
bool pumpUntil (Predicate&& done, int milliseconds)
{
    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds; !done();)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        if (!juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

std::unique_ptr<velto::WebBrowserComponent> viewWith (const FakeHelper& fake,
                                                      const velto::WebBrowserComponent::Options& options)
{
    const velto::WebViewBackend::ScopedFactory factory{[&] (velto::WebViewBackendClient& client) {
        return std::make_unique<velto::WebKitHelperBackend> (client, fake.script);
    }};

    return std::make_unique<velto::WebBrowserComponent> (options);
}

TEST (WebViewHelperBackend, TheHelperGetsNoDescriptorOfTheHostButItsSocket)
{
    const ScopedDisplay display{":9999"};
    const FakeHelper fake{{}, FakeHelper::Then::records};

    // Not close-on-exec, as a careless library in the host might leave one.
    const int open = ::open ("/dev/null", O_RDONLY);
    const int inheritable = ::fcntl (open, F_DUPFD, 200);
    ::close (open);
    ASSERT_GE (inheritable, 200);

    auto view = viewWith (fake, velto::WebBrowserComponent::Options{});
    ASSERT_TRUE (pumpUntil ([&] { return fake.hasStarted(); }, 5000));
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
    auto view = viewWith (fake, velto::WebBrowserComponent::Options{});
    ASSERT_TRUE (pumpUntil ([&] { return fake.hasStarted(); }, 5000));
    const auto pid = fake.getProcessId();
    ASSERT_GT (pid, 0);

    const auto start = std::chrono::steady_clock::now();
    view.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
    errno = 0;
    EXPECT_EQ (::kill (pid, 0), -1) << "a zombie or still running";
    EXPECT_EQ (errno, ESRCH);
}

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
    ASSERT_TRUE (pumpUntil ([&] { return !webKit (*view).getMessage().isEmpty(); }, 10000));
    EXPECT_EQ (webKit (*view).getMessage(), velto::WebKitHelperBackend::stoppedMessage);
    EXPECT_GT (calls, 0);
    errno = 0;
    EXPECT_EQ (::kill (fake.getProcessId(), 0), -1) << "reaped";
}

TEST_F (WebViewFloodingHelper, ClosingTheViewWhileItWritesIsSafe)
{
    view->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return calls > 0; }, 5000));

    // Replies are still queued and the helper is mid-write when the view goes.
    const auto pid = fake.getProcessId();
    view.reset();
    pumpUntil ([] { return false; }, 100); // late messages for the view find it gone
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

    ASSERT_TRUE (pumpUntil ([&] { return asked; }, 5000));
    ASSERT_TRUE (pumpUntil ([&] { return response().has_value(); }, 3000)) << "left unanswered";

    const auto frame = response();
    PayloadReader reader{frame->payload};
    EXPECT_EQ (reader.u64(), 77u);
    EXPECT_EQ (reader.u32(), 404u);
}

} // namespace
