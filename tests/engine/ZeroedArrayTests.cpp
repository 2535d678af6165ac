#include "engine/ZeroedArray.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace
{
// How many of the pages under values [begin, end) are resident.
size_t residentPages (const velto::ZeroedArray<float>& array, size_t begin, size_t end)
{
    const auto page = static_cast<uintptr_t> (sysconf (_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t> (array.data() + begin) & ~(page - 1);
    const auto last = reinterpret_cast<uintptr_t> (array.data() + end);
    std::vector<unsigned char> map ((last - first + page - 1) / page);

    if (mincore (reinterpret_cast<void*> (first), last - first, map.data()) != 0)
        return static_cast<size_t> (-1);

    size_t count = 0;

    for (const auto flag : map)
        count += flag & 1;

    return count;
}

bool kernelPopulates()
{
    auto* probe = mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const auto supported = madvise (probe, 4096, MADV_POPULATE_WRITE) == 0;
    munmap (probe, 4096);
    return supported;
}

TEST (ZeroedArray, StartsAsAlignedZerosWhateverItsSize)
{
    // Below and above the size from which blocks are mapped pages.
    for (const size_t count : {size_t{1}, size_t{1000}, size_t{1024}, size_t{1 << 20}})
    {
        velto::ZeroedArray<float> array (count);
        ASSERT_EQ (array.size(), count);
        EXPECT_EQ (reinterpret_cast<uintptr_t> (array.data()) % 64, 0u) << count;

        for (size_t i = 0; i < count; i += 97)
            ASSERT_EQ (array[i], 0.0f) << count << " values, index " << i;

        // A resize is a fresh block of zeros, whatever was written before.
        array[count - 1] = 1.0f;
        array.resize (count);
        EXPECT_EQ (array[count - 1], 0.0f) << count;
    }
}

TEST (ZeroedArray, OnlyWrittenPagesBecomeResident)
{
    constexpr size_t count = 4 << 20; // 16 MB
    velto::ZeroedArray<float> array (count);
    EXPECT_EQ (residentPages (array, 0, count), 0u);

    // Touching makes pages resident without changing what they hold.
    array[5] = 3.0f;
    array.touch (0, 10000);
    EXPECT_EQ (array[5], 3.0f);
    // 40000 bytes, which span 11 pages from the furthest offset into the first.
    EXPECT_LE (residentPages (array, 0, count), 11u);

    // Every page under the values, which may start partway into their first page.
    array.touch (0, count);
    EXPECT_EQ (array[5], 3.0f);
    EXPECT_GE (residentPages (array, 0, count), count * sizeof (float) / 4096);
}

TEST (ZeroedArray, PopulatingMakesPagesResidentWithoutChangingThem)
{
    constexpr size_t count = 4 << 20; // 16 MB
    velto::ZeroedArray<float> array (count);

    // Where the kernel refuses, populating does nothing at all.
    array[count / 2] = 7.0f;
    array.populate (count / 2 - 4096, count / 2 + 4096);
    EXPECT_EQ (array[count / 2], 7.0f);

    if (!kernelPopulates())
        GTEST_SKIP() << "the kernel cannot populate pages ahead";

    EXPECT_GE (residentPages (array, count / 2 - 4096, count / 2 + 4096), 8u);
    EXPECT_LE (residentPages (array, 0, count), 20u);

    // Share by share, as the lines are, each share's pages and no others'.
    array[count / 4 + 1] = 5.0f;
    array.populateShare (1, 2, 4);
    EXPECT_EQ (array[count / 4 + 1], 5.0f);
    EXPECT_GE (residentPages (array, count / 4, count / 2), count / 4 * sizeof (float) / 4096);
    EXPECT_EQ (residentPages (array, count * 3 / 4 + 1024, count), 0u);

    // Past the end is clipped, not written.
    array.populate (count - 10, count + 1000000);
    EXPECT_EQ (array[count - 1], 0.0f);
}

TEST (ZeroedArray, MovesHandTheBlockOver)
{
    velto::ZeroedArray<float> a (100000);
    a[3] = 2.0f;
    const auto* block = a.data();

    velto::ZeroedArray<float> b (std::move (a));
    EXPECT_EQ (b.data(), block);
    EXPECT_EQ (b[3], 2.0f);
    EXPECT_TRUE (a.empty());

    std::swap (a, b);
    EXPECT_EQ (a.data(), block);
    EXPECT_TRUE (b.empty());
}
} // namespace
