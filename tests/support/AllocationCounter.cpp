/*
 * Replaces the global operator new and delete and supplies wrappers for the C allocation
 * functions, so that a thread's allocations and deletions are counted while an AllocationCounter
 * lives. The operators do not count allocations themselves: when the program is linked with the
 * linker's --wrap option, their malloc and aligned_alloc calls land in the wrappers, and counting
 * in both places would count each new twice. Deletions are counted in release(). An instance opens
 * the gate through countingDepth and reports how far the thread's totals have moved since it was
 * made.
 */
#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Thread-local, so other threads neither disturb a measurement nor need a lock.
thread_local std::size_t allocationCount = 0;
thread_local std::size_t deletionCount = 0;
// A depth and not a flag, so that the end of an inner counter does not stop an outer one.
thread_local int countingDepth = 0;

void* allocate (std::size_t size)
{
    // malloc may return null for zero bytes, which would look like exhausted memory here, so an
    // empty request asks for one byte.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc requires: 100 bytes at 64 give
    // 163 / 64 * 64 = 128, and 0 bytes give 64.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (auto* p = std::aligned_alloc (align, rounded))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    // The nothrow operators are noexcept, so an exception that escaped would end the program; they
    // must return null instead.
    try
    {
        return allocateAligned (size, alignment);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void count()
{
    if (countingDepth > 0)
        ++allocationCount;
}

void release (void* p) noexcept
{
    // Deleting null does nothing, so it is not counted. A direct call of free() does not pass
    // through here either.
    if (p != nullptr && countingDepth > 0)
        ++deletionCount;

    std::free (p);
}
} // namespace

extern "C"
{
    // Under --wrap the linker binds these names to the original functions. A wrapper that called
    // malloc itself would come back to itself without end.
    void* __real_malloc (std::size_t);
    void* __real_calloc (std::size_t, std::size_t);
    void* __real_realloc (void*, std::size_t);
    int __real_posix_memalign (void**, std::size_t, std::size_t);
    void* __real_aligned_alloc (std::size_t, std::size_t);

    void* __wrap_malloc (std::size_t size)
    {
        count();
        return __real_malloc (size);
    }

    void* __wrap_calloc (std::size_t n, std::size_t size)
    {
        count();
        return __real_calloc (n, size);
    }

    void* __wrap_realloc (void* p, std::size_t size)
    {
        // Counts as one allocation whether the block grows, shrinks or stays where it is.
        count();
        return __real_realloc (p, size);
    }

    int __wrap_posix_memalign (void** p, std::size_t alignment, std::size_t size)
    {
        count();
        return __real_posix_memalign (p, alignment, size);
    }

    void* __wrap_aligned_alloc (std::size_t alignment, std::size_t size)
    {
        count();
        return __real_aligned_alloc (alignment, size);
    }
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// The nothrow forms too (std::stable_sort's buffer comes from them): left to the runtime, a
// sanitizer's own would pair its blocks with the std::free below.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t& n) noexcept { return allocateAligned (size, a, n); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t& n) noexcept { return allocateAligned (size, a, n); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
// Blocks from aligned_alloc are freed with std::free too, so the aligned forms can share
// release().
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

namespace velto::test
{
// The totals are never reset, so each instance notes where they stood. An outer counter therefore
// includes what a nested one saw.
AllocationCounter::AllocationCounter() : startCount (allocationCount), startDeletions (deletionCount) { ++countingDepth; }

AllocationCounter::~AllocationCounter() { --countingDepth; }

std::size_t AllocationCounter::getCount() const { return allocationCount - startCount; }

std::size_t AllocationCounter::getDeletionCount() const { return deletionCount - startDeletions; }
} // namespace velto::test
