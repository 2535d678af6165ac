#pragma once

#include <cstddef>

namespace velto::test
{
// Counts every global operator new and delete on the calling thread while an instance is alive,
// so a test can show that a piece of real-time code allocates and frees nothing. A test program
// that exports these operators counts the calls of a module it loads too.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    std::size_t getCount() const;
    std::size_t getDeletionCount() const;

private:
    std::size_t startCount, startDeletions;
};
} // namespace velto::test
