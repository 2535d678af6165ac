#pragma once

#include <cstdint>

/** The response of one filter section or analog prototype. Values outside the named ones are
    never produced, but every primitive tolerates them. */
enum class FilterKind : int32_t
{
    lowPass = 0,
    bandPass = 1,
    highPass = 2,
    bell = 3,
    lowShelf = 4,
    highShelf = 5
};
