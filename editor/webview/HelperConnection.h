#pragma once

#include "editor/webview/HelperFrame.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velto
{

/**
    One end of the socket to the web-view helper, with a writer thread and a reader thread,
    so the message thread never waits for the helper.

    Frames to send wait in a bounded queue; a frame sent as latest-only replaces the one
    still waiting before it, so a slow page gets the newest live data, never a backlog.
    Received frames wait in a bounded queue of their own; the wake-up call (from the reader
    thread) tells the owner to take them. A peer that floods past the bound is cut off, since
    the reader never waits for the owner.
*/
class HelperConnection
{
public:
    /** Takes the socket (closed with this object) and starts both threads. */
    HelperConnection (int socket, std::function<void()> wakeUp);
    ~HelperConnection();

    /** Queues a frame; false when it was dropped (queue full or connection closed). */
    bool send (helper::MessageType type, const std::vector<std::uint8_t>& payload, bool latestOnly = false);

    /** The frames received since the last call, in order. */
    std::vector<helper::Frame> takeReceived();

    /** True once either direction failed or the peer closed its end. */
    bool isClosed() const noexcept { return closed.load(); }

    std::size_t getDroppedCount() const noexcept { return dropped.load(); }

    /** Frames queued and not yet taken by the writer (the one it is writing is not counted). */
    std::size_t getPendingCount() const;

    static constexpr std::size_t maxPendingFrames = 1024;
    static constexpr std::size_t maxPendingBytes = 64u * 1024u * 1024u;
    static constexpr std::size_t maxReceivedFrames = 4096;
    static constexpr std::size_t maxReceivedBytes = 64u * 1024u * 1024u;

private:
    struct Pending
    {
        std::vector<std::uint8_t> bytes;
        bool latestOnly = false;
    };

    void writeLoop();
    void readLoop();
    void markClosed();

    const int socket;
    const std::function<void()> wakeUp;

    mutable std::mutex sendLock;
    std::condition_variable sendReady;
    std::deque<Pending> pending;
    std::size_t pendingBytes = 0;
    bool stopping = false;

    std::mutex receiveLock;
    std::vector<helper::Frame> received;
    std::size_t receivedBytes = 0;

    std::atomic<bool> closed{false};
    std::atomic<std::size_t> dropped{0};

    std::thread writer, reader;
};

} // namespace velto
