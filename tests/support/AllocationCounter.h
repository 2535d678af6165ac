#pragma once

#include <cstddef>

namespace velto::test
{
// Counts every global operator new on the calling thread while an instance is alive, so a
// test can show that a piece of real-time code allocates nothing.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    std::size_t getCount() const;

private:
    std::size_t startCount;
};
} // namespace velto::test
