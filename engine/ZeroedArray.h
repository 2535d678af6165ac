#pragma once

#include "engine/ZeroedMemory.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace velto
{
/** A fixed number of values of a trivial type, all zero, in ZeroedMemory: sizing it writes
    nothing, so pages that are never written never become resident. For the large buffers of
    paths that may never run; resizing allocates, so only in preparation. */
template <typename Value>
class ZeroedArray
{
public:
    static_assert (std::is_trivially_copyable_v<Value> && std::is_trivially_destructible_v<Value>);

    ZeroedArray() noexcept = default;
    explicit ZeroedArray (size_t numValues) { resize (numValues); }

    ZeroedArray (ZeroedArray&& other) noexcept
        : memory (std::move (other.memory)), count (std::exchange (other.count, 0))
    {
    }

    ZeroedArray& operator= (ZeroedArray&& other) noexcept
    {
        memory = std::move (other.memory);
        count = std::exchange (other.count, 0);
        return *this;
    }

    /** A fresh block of numValues zeros; the old values are gone. */
    void resize (size_t numValues)
    {
        memory = ZeroedMemory();
        memory = ZeroedMemory (numValues * sizeof (Value));
        count = numValues;
    }

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }

    Value* data() noexcept { return static_cast<Value*> (memory.data()); }
    const Value* data() const noexcept { return static_cast<const Value*> (memory.data()); }

    Value* begin() noexcept { return data(); }
    Value* end() noexcept { return data() + count; }
    const Value* begin() const noexcept { return data(); }
    const Value* end() const noexcept { return data() + count; }

    /** Rewrites one value on each page of values [begin, end) as it is, so that pages never
        written yet fault now rather than where the audio thread first writes them. */
    void touch (size_t begin, size_t end) noexcept
    {
        constexpr auto valuesPerPage = std::max<size_t> (1, 4096 / sizeof (Value));
        end = std::min (end, count);

        if (begin >= end)
            return;

        for (auto i = begin; i < end; i += valuesPerPage)
            rewrite (i);

        rewrite (end - 1);
    }

    /** Makes values [begin, end) resident without writing them (see ZeroedMemory::populate). */
    void populate (size_t begin, size_t end) const noexcept
    {
        memory.populate (begin * sizeof (Value), std::min (end, count) * sizeof (Value));
    }

    /** The same for share from..to of total of the values. Owners of lines written from
        their starts at rates in proportion to their lengths populate them share by share, so
        that each stays as far ahead of its write head as the others. */
    void populateShare (size_t from, size_t to, size_t total) const noexcept
    {
        if (total > 0)
            populate (count * from / total, count * to / total);
    }

    Value& operator[] (size_t index) noexcept { return data()[index]; }
    const Value& operator[] (size_t index) const noexcept { return data()[index]; }

private:
    void rewrite (size_t index) noexcept
    {
        auto* slot = reinterpret_cast<volatile unsigned char*> (data() + index);
        *slot = *slot;
    }

    ZeroedMemory memory;
    size_t count = 0;
};
} // namespace velto
