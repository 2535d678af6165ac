#pragma once

#include <cstddef>

namespace velto
{
/** A block of memory that arrives filled with zeros without being written: large blocks are
    fresh anonymous pages, which the kernel maps to real memory only where they are first
    written, so a buffer sized for seconds of audio costs only what is used of it. Small
    blocks come from calloc. Either way the block starts on a 64-byte boundary, and mapped ones at
    varying offsets into their first page.

    Allocates in the constructor (throws std::bad_alloc on failure) and frees in the
    destructor; moves hand the block over. */
class ZeroedMemory
{
public:
    ZeroedMemory() noexcept = default;
    explicit ZeroedMemory (size_t numBytes);
    ~ZeroedMemory();

    ZeroedMemory (ZeroedMemory&& other) noexcept;
    ZeroedMemory& operator= (ZeroedMemory&& other) noexcept;
    ZeroedMemory (const ZeroedMemory&) = delete;
    ZeroedMemory& operator= (const ZeroedMemory&) = delete;

    /** Makes the pages under bytes [begin, end) resident without changing what they hold, so
        that the thread that writes them later does not fault. Safe while another thread reads
        and writes the block, but a system call: never on the audio thread. Does nothing for
        heap blocks, which are small, or where the kernel cannot do it. */
    void populate (size_t begin, size_t end) const noexcept;

    void* data() const noexcept { return block; }
    size_t size() const noexcept { return bytes; }

    /** From this size (a page) up, blocks are mapped pages rather than heap memory, which
        calloc may have to clear. */
    static constexpr size_t mappedThreshold = 4096;

private:
    void release() noexcept;

    void* block = nullptr;
    void* allocation = nullptr;
    size_t bytes = 0;
    size_t mappedBytes = 0;
};
} // namespace velto
