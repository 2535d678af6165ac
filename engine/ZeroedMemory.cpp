#include "engine/ZeroedMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace velto
{
namespace
{
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

constexpr size_t alignment = 64;
constexpr size_t pageSize = 4096;

// Blocks that all began on a page boundary would put the same elements of buffers read
// together (a kernel and the spectra it multiplies, a transform's input and output) in the
// same cache sets, and loads would wait on unrelated stores four kilobytes apart. Each block
// starts one cache line further into its first page than the one before.
size_t nextColour() noexcept
{
    static std::atomic<size_t> counter{0};
    return (counter.fetch_add (1, std::memory_order_relaxed) % (pageSize / alignment)) * alignment;
}
} // namespace

ZeroedMemory::ZeroedMemory (size_t numBytes) : bytes (numBytes)
{
    if (numBytes == 0)
        return;

    if (numBytes >= mappedThreshold)
    {
        const auto colour = nextColour();
        const auto length = numBytes + colour;
        auto* pages = mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        if (pages == MAP_FAILED)
            throw std::bad_alloc();

        // Huge pages would make the first write to a buffer on the audio thread fill two
        // megabytes at once, and keep them resident for one sample used.
        madvise (pages, length, MADV_NOHUGEPAGE);
        allocation = pages;
        block = static_cast<char*> (pages) + colour;
        mappedBytes = length;
        return;
    }

    // calloc aligns to 16 bytes: room for the step to the next 64-byte boundary.
    allocation = std::calloc (numBytes + alignment, 1);

    if (allocation == nullptr)
        throw std::bad_alloc();

    const auto address = reinterpret_cast<uintptr_t> (allocation);
    block = reinterpret_cast<void*> ((address + alignment - 1) & ~static_cast<uintptr_t> (alignment - 1));
}

ZeroedMemory::~ZeroedMemory()
{
    release();
}

ZeroedMemory::ZeroedMemory (ZeroedMemory&& other) noexcept
    : block (std::exchange (other.block, nullptr)), allocation (std::exchange (other.allocation, nullptr)),
      bytes (std::exchange (other.bytes, 0)), mappedBytes (std::exchange (other.mappedBytes, 0))
{
}

ZeroedMemory& ZeroedMemory::operator= (ZeroedMemory&& other) noexcept
{
    if (this != &other)
    {
        release();
        block = std::exchange (other.block, nullptr);
        allocation = std::exchange (other.allocation, nullptr);
        bytes = std::exchange (other.bytes, 0);
        mappedBytes = std::exchange (other.mappedBytes, 0);
    }

    return *this;
}

void ZeroedMemory::populate (size_t begin, size_t end) const noexcept
{
    // Kernels before 5.14 refuse the advice; asking again would only repeat the refusal.
    static std::atomic<bool> refused{false};

    if (mappedBytes == 0 || begin >= end || begin >= bytes || refused.load (std::memory_order_relaxed))
        return;

    const auto base = reinterpret_cast<uintptr_t> (allocation);
    const auto offset = reinterpret_cast<uintptr_t> (block) - base;
    const auto from = (offset + begin) & ~static_cast<uintptr_t> (pageSize - 1);
    const auto to = std::min (offset + std::min (end, bytes), static_cast<uintptr_t> (mappedBytes));

    if (madvise (reinterpret_cast<void*> (base + from), to - from, MADV_POPULATE_WRITE) != 0 &&
        errno == EINVAL)
        refused.store (true, std::memory_order_relaxed);
}

void ZeroedMemory::release() noexcept
{
    if (mappedBytes > 0)
        munmap (allocation, mappedBytes);
    else
        std::free (allocation);

    block = allocation = nullptr;
    bytes = mappedBytes = 0;
}
} // namespace velto
