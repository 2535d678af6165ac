/*
 * Rebuilds frames from chunks of bytes that may be cut anywhere. Each pass of the loop in feed
 * does one of three things: skips the rest of an oversized payload, adds to the current payload,
 * or fills the 8-byte header. Progress is kept in members, so the next call carries on where the
 * last chunk ended. A wrong marker ends decoding for good, since nothing here finds the start of a
 * later frame.
 */
#include "editor/webview/HelperFrameDecoder.h"

#include <algorithm>

namespace velto::helper
{

bool FrameDecoder::isAtFrameBoundary() const noexcept
{
    return !broken && headerFill == 0 && !inPayload && toSkip == 0;
}

bool FrameDecoder::feed (const std::uint8_t* data, std::size_t size, const Handler& handler)
{
    std::size_t position = 0;

    while (!broken && position < size)
    {
        if (toSkip > 0)
        {
            const auto n = std::min (toSkip, size - position);
            toSkip -= n;
            position += n;
            continue;
        }

        if (inPayload)
        {
            // Takes no more than this frame still lacks; bytes beyond it belong to the next header
            // and stay for the next pass.
            const auto n = std::min (payloadExpected - current.payload.size(), size - position);
            current.payload.insert (current.payload.end(), data + position, data + position + n);
            position += n;

            if (current.payload.size() == payloadExpected)
            {
                inPayload = false;
                // Moved out and reset before the handler runs, so the decoder keeps no hold on a
                // frame it has given away.
                auto frame = std::move (current);
                current = {};
                handler (std::move (frame));
            }

            continue;
        }

        // A header may arrive in pieces: after 3 bytes headerFill is 3, and the next call copies
        // at most 5 more.
        const auto n = std::min (headerSize - headerFill, size - position);
        std::copy (data + position, data + position + n, header + headerFill);
        headerFill += n;
        position += n;

        if (headerFill < headerSize)
            continue;

        headerFill = 0;
        const auto length =
            static_cast<std::uint32_t> (header[0]) | (static_cast<std::uint32_t> (header[1]) << 8) |
            (static_cast<std::uint32_t> (header[2]) << 16) | (static_cast<std::uint32_t> (header[3]) << 24);
        const auto type = static_cast<std::uint16_t> (header[4] | (header[5] << 8));
        const auto marker = static_cast<std::uint16_t> (header[6] | (header[7] << 8));

        // Checked before the length is used, because a length from a stream that has lost its
        // framing means nothing.
        if (marker != frameMarker)
        {
            broken = true;
            break;
        }

        // A payload of exactly 16 MiB is accepted. One byte more sets toSkip to 16777217, and
        // those bytes are passed over while the frames after them still decode.
        if (length > maxPayloadSize)
        {
            ++skippedFrames;
            toSkip = length;
            continue;
        }

        current.type = type;
        current.payload.clear();
        // Reserves at most 1 MiB up front, so a header claiming 16 MiB costs little until its
        // payload arrives; the vector grows as needed.
        current.payload.reserve (std::min<std::size_t> (length, 1u << 20)); // the bytes may never come
        payloadExpected = length;

        // An empty frame is delivered at once. The payload branch only runs when more bytes are
        // available, so it would hold the frame back until the next header began to arrive.
        if (length == 0)
        {
            auto frame = std::move (current);
            current = {};
            handler (std::move (frame));
        }
        else
        {
            inPayload = true;
        }
    }

    return !broken;
}

} // namespace velto::helper
