#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Shared by the plug-in and its web-view helper process, which has no framework: plain C++.
namespace velto::helper
{

/** What a frame carries. Below 64: plug-in to helper; from 64: helper to plug-in. */
enum class MessageType : std::uint16_t
{
    setUserScript = 1,      // text: the script run at document start in the top frame
    loadUrl = 2,            // text
    evaluateScript = 3,     // text
    navigationDecision = 4, // u64 request id, u8 allow
    resourceResponse = 5,   // u64 request id, u32 status, text MIME type, bytes
    setBackground = 6,      // u32 ARGB: shown wherever the page has not drawn yet
    emitEvent = 7,          // text event id, text JSON payload: delivered to the page's listeners

    ready = 64,             // u64 X window id of the helper's plug
    navigationRequest = 65, // u64 request id, text url
    resourceRequest = 66,   // u64 request id, text url
    scriptMessage = 67,     // text posted by the page's bridge
    newWindowRequest = 68,  // text url
};

/** Every frame: u32 payload length, u16 type, u16 marker, all little-endian, then the payload. */
inline constexpr std::size_t headerSize = 8;
inline constexpr std::uint16_t frameMarker = 0x5645;
inline constexpr std::uint32_t maxPayloadSize = 16u * 1024u * 1024u;

struct Frame
{
    std::uint16_t type = 0;
    std::vector<std::uint8_t> payload;
};

/** The bytes of one frame on the wire. */
std::vector<std::uint8_t> encodeFrame (MessageType type, const std::vector<std::uint8_t>& payload);

/** Builds a payload field by field. */
class PayloadWriter
{
public:
    PayloadWriter& u8 (std::uint8_t value);
    PayloadWriter& u32 (std::uint32_t value);
    PayloadWriter& u64 (std::uint64_t value);
    /** u32 length, then the bytes. */
    PayloadWriter& bytes (const void* data, std::size_t size);
    PayloadWriter& text (std::string_view value);

    const std::vector<std::uint8_t>& get() const noexcept { return payload; }
    std::vector<std::uint8_t> release() noexcept { return std::move (payload); }

private:
    std::vector<std::uint8_t> payload;
};

/** Reads a payload field by field; any read past the end marks it malformed. */
class PayloadReader
{
public:
    explicit PayloadReader (const std::vector<std::uint8_t>& payload) noexcept;

    std::uint8_t u8() noexcept;
    std::uint32_t u32() noexcept;
    std::uint64_t u64() noexcept;
    std::vector<std::uint8_t> bytes();
    std::string text();

    /** True when every read so far fitted and the whole payload was read. */
    bool isComplete() const noexcept { return ok && position == size; }

private:
    bool take (std::size_t count) noexcept;

    const std::uint8_t* data;
    std::size_t size, position = 0;
    bool ok = true;
};

} // namespace velto::helper
