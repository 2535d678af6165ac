#pragma once

#include "editor/webview/HelperFrame.h"

#include <functional>

namespace velto::helper
{

/**
    Cuts a byte stream into frames. A frame larger than the limit is skipped whole without
    being held in memory; a header without the frame marker means the stream cannot be
    trusted any more, and the decoder stops.
*/
class FrameDecoder
{
public:
    using Handler = std::function<void (Frame&&)>;

    /** Feeds bytes in; complete frames go to the handler. False once the stream is broken. */
    bool feed (const std::uint8_t* data, std::size_t size, const Handler& handler);

    bool isBroken() const noexcept { return broken; }

    /** True between frames: a stream that ends here ended cleanly. */
    bool isAtFrameBoundary() const noexcept;

    std::size_t getSkippedFrameCount() const noexcept { return skippedFrames; }

private:
    std::uint8_t header[headerSize]{};
    std::size_t headerFill = 0;
    Frame current;
    std::size_t payloadExpected = 0;
    std::size_t toSkip = 0;
    bool inPayload = false, broken = false;
    std::size_t skippedFrames = 0;
};

} // namespace velto::helper
