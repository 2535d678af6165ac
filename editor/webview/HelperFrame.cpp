/*
 * Encodes frames and their payload fields as little-endian bytes, and reads the fields back.
 * PayloadWriter appends fields to a vector that can then be passed to encodeFrame; PayloadReader
 * has to read them in the same order, since no field names or types are stored. Its reads all go
 * through take, whose failure is permanent, so a caller can read every field first and check
 * isComplete once at the end.
 */
#include "editor/webview/HelperFrame.h"

#include <cstring>

namespace velto::helper
{

namespace
{
// Emits the lowest byte first by shifting, so the result does not depend on the machine's byte
// order: 0x0102 in two bytes becomes 0x02, 0x01.
void putLittleEndian (std::vector<std::uint8_t>& out, std::uint64_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i)
        out.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
}
} // namespace

// The payload limit is not checked here; HelperConnection::send tests it before calling.
std::vector<std::uint8_t> encodeFrame (MessageType type, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out;
    out.reserve (headerSize + payload.size());
    putLittleEndian (out, payload.size(), 4);
    putLittleEndian (out, static_cast<std::uint16_t> (type), 2);
    putLittleEndian (out, frameMarker, 2);
    out.insert (out.end(), payload.begin(), payload.end());
    return out;
}

PayloadWriter& PayloadWriter::u8 (std::uint8_t value)
{
    payload.push_back (value);
    return *this;
}

PayloadWriter& PayloadWriter::u32 (std::uint32_t value)
{
    putLittleEndian (payload, value, 4);
    return *this;
}

PayloadWriter& PayloadWriter::u64 (std::uint64_t value)
{
    putLittleEndian (payload, value, 8);
    return *this;
}

PayloadWriter& PayloadWriter::bytes (const void* data, std::size_t size)
{
    u32 (static_cast<std::uint32_t> (size));
    const auto* first = static_cast<const std::uint8_t*> (data);
    payload.insert (payload.end(), first, first + size);
    return *this;
}

PayloadWriter& PayloadWriter::text (std::string_view value)
{
    return bytes (value.data(), value.size());
}

// Keeps only a pointer and a size, so the vector must outlive the reader and must not be changed
// meanwhile.
PayloadReader::PayloadReader (const std::vector<std::uint8_t>& payload) noexcept
    : data (payload.data()), size (payload.size())
{
}

bool PayloadReader::take (std::size_t count) noexcept
{
    // position never exceeds size, so the subtraction cannot wrap, whereas adding a huge count to
    // position could.
    if (!ok || count > size - position)
    {
        ok = false;
        return false;
    }

    position += count;
    return true;
}

std::uint8_t PayloadReader::u8() noexcept
{
    return take (1) ? data[position - 1] : 0;
}

std::uint32_t PayloadReader::u32() noexcept
{
    if (!take (4))
        return 0;

    std::uint32_t value = 0;

    // Goes from the last byte to the first, so the first ends up lowest: 0x02, 0x01, 0, 0 gives
    // 0x0102. take has already moved position, hence the offset of minus 4.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | data[position - 4 + static_cast<std::size_t> (i)];

    return value;
}

std::uint64_t PayloadReader::u64() noexcept
{
    // Separate statements fix the reading order, low half first as u64 writes it; within one
    // expression the order of the two calls would be unspecified.
    const std::uint64_t low = u32();
    const std::uint64_t high = u32();
    return ok ? (high << 32) | low : 0;
}

std::vector<std::uint8_t> PayloadReader::bytes()
{
    // If the length itself cannot be read it comes back as 0, and take then fails even for 0 bytes
    // because ok is already false.
    const auto length = u32();

    if (!take (length))
        return {};

    return {data + position - length, data + position};
}

std::string PayloadReader::text()
{
    const auto raw = bytes();
    return {raw.begin(), raw.end()};
}

} // namespace velto::helper
