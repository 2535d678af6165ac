/*
 * Carries frames over a socket with one thread for each direction. send encodes a frame and queues
 * it for writeLoop; readLoop decodes incoming bytes into a second queue, which takeReceived
 * empties. Each queue has its own lock, and neither is held during socket calls or while wakeUp
 * runs. A failure in either direction sets the closed flag, after which send refuses frames.
 */
#include "editor/webview/HelperConnection.h"

#include "editor/webview/HelperFrameDecoder.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace velto
{

HelperConnection::HelperConnection (int s, std::function<void()> w) : socket (s), wakeUp (std::move (w))
{
    // The threads start in the body, once the locks, queues and flags they use have been
    // constructed.
    writer = std::thread ([this] { writeLoop(); });
    reader = std::thread ([this] { readLoop(); });
}

HelperConnection::~HelperConnection()
{
    {
        // The flag is set under the lock so the writer cannot test it, miss the change and then
        // sleep through the notification.
        const std::scoped_lock lock (sendLock);
        stopping = true;
    }

    sendReady.notify_all();
    // Wakes a blocked read or write; the helper sees its socket close.
    ::shutdown (socket, SHUT_RDWR);
    // Both threads must be finished before the close below; otherwise they could use a descriptor
    // number the system has already given to something else.
    writer.join();
    reader.join();
    ::close (socket);
}

bool HelperConnection::send (helper::MessageType type, const std::vector<std::uint8_t>& payload,
                             bool latestOnly)
{
    if (closed.load() || payload.size() > helper::maxPayloadSize)
    {
        ++dropped;
        return false;
    }

    // Encoding copies the payload, so it is done before the lock is taken and does not hold up the
    // writer.
    auto bytes = helper::encodeFrame (type, payload);

    {
        const std::scoped_lock lock (sendLock);

        if (latestOnly)
        {
            // At most one latest-only frame waits at a time, whatever its message type. The new
            // one joins the back of the queue and does not inherit the old one's place.
            const auto older =
                std::find_if (pending.begin(), pending.end(), [] (const auto& p) { return p.latestOnly; });

            if (older != pending.end())
            {
                pendingBytes -= older->bytes.size();
                pending.erase (older);
                ++dropped;
            }
        }

        // Bytes are counted with the frame header, so an empty payload still uses 8 of them.
        // Testing after the removal above lets a replacement use the room just freed.
        if (pending.size() >= maxPendingFrames || pendingBytes + bytes.size() > maxPendingBytes)
        {
            ++dropped;
            return false;
        }

        pendingBytes += bytes.size();
        pending.push_back ({std::move (bytes), latestOnly});
    }

    sendReady.notify_one();
    return true;
}

std::size_t HelperConnection::getPendingCount() const
{
    const std::scoped_lock lock (sendLock);
    return pending.size();
}

std::vector<helper::Frame> HelperConnection::takeReceived()
{
    const std::scoped_lock lock (receiveLock);
    receivedBytes = 0;
    return std::exchange (received, {});
}

void HelperConnection::markClosed()
{
    // The exchange lets only the first thread to notice the failure make this call. The reader can
    // also get here while the destructor waits for it, so whatever wakeUp uses must still exist
    // then.
    if (!closed.exchange (true) && wakeUp != nullptr)
        wakeUp();
}

void HelperConnection::writeLoop()
{
    for (;;)
    {
        Pending next;

        {
            std::unique_lock lock (sendLock);
            sendReady.wait (lock, [this] { return stopping || !pending.empty(); });

            // Tested before the queue, so frames still waiting at destruction are abandoned rather
            // than sent.
            if (stopping)
                return;

            next = std::move (pending.front());
            pending.pop_front();
            pendingBytes -= next.bytes.size();
        }

        for (std::size_t written = 0; written < next.bytes.size();)
        {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by
            // default end the whole host process.
            const auto n =
                ::send (socket, next.bytes.data() + written, next.bytes.size() - written, MSG_NOSIGNAL);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
            {
                markClosed();
                return;
            }

            // send may accept only part of a frame, and the loop continues from the first unsent
            // byte. With 100 bytes and 60 accepted, the next call offers the last 40.
            written += static_cast<std::size_t> (n);
        }
    }
}

void HelperConnection::readLoop()
{
    helper::FrameDecoder decoder;
    std::vector<std::uint8_t> buffer (65536);
    std::vector<helper::Frame> frames;

    for (;;)
    {
        const auto n = ::recv (socket, buffer.data(), buffer.size(), 0);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        // One read may complete several frames or none. Frames completed before the framing broke
        // are still queued below, because intact is only tested afterwards.
        const bool intact =
            decoder.feed (buffer.data(), static_cast<std::size_t> (n),
                          [&frames] (helper::Frame&& frame) { frames.push_back (std::move (frame)); });

        bool flooded = false;

        if (!frames.empty())
        {
            {
                const std::scoped_lock lock (receiveLock);

                for (auto& frame : frames)
                {
                    if (received.size() >= maxReceivedFrames ||
                        receivedBytes + frame.payload.size() > maxReceivedBytes)
                    {
                        // Frames queued before this one stay available to takeReceived; this one
                        // and the rest of the batch are discarded.
                        flooded = true;
                        break;
                    }

                    receivedBytes += frame.payload.size();
                    received.push_back (std::move (frame));
                }
            }

            frames.clear();

            // Called with receiveLock released, so the owner may call takeReceived directly from
            // it.
            if (wakeUp != nullptr)
                wakeUp();
        }

        if (!intact || flooded)
        {
            // A stream that lost its framing, or that floods faster than it is handled, cannot
            // be trusted: end the connection.
            ::shutdown (socket, SHUT_RDWR);
            break;
        }
    }

    markClosed();
}

} // namespace velto
