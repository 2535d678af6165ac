#pragma once

#include <cstdint>

/** Which A/B slot the live state belongs to. */
enum class SnapshotSlot : int32_t
{
    none = 0,
    a = 1,
    b = 2
};
