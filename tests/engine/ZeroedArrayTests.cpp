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
    EXPECT_LE (residentPages (array, 0, count), 10u);

    // Every page under the values, which may start partway into their first page.
    array.touch (0, count);
    EXPECT_EQ (array[5], 3.0f);
    EXPECT_GE (residentPages (array, 0, count), count * sizeof (float) / 4096);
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
