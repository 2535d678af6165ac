#include "engine/ZeroedMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace velto
{
namespace
{
constexpr size_t alignment = 64;
}

ZeroedMemory::ZeroedMemory (size_t numBytes) : bytes (numBytes)
{
    if (numBytes == 0)
        return;

    if (numBytes >= mappedThreshold)
    {
        auto* pages = mmap (nullptr, numBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        if (pages == MAP_FAILED)
            throw std::bad_alloc();

        // Huge pages would make the first write to a buffer on the audio thread fill two
        // megabytes at once, and keep them resident for one sample used.
        madvise (pages, numBytes, MADV_NOHUGEPAGE);
        block = allocation = pages;
        mappedBytes = numBytes;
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
