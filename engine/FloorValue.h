#pragma once

namespace velto
{
/** The value, or the floor when the value is below it or is NaN. std::max would pass a NaN
    through, which then poisons every coefficient derived from it. */
template <typename Value>
constexpr Value floorValue (Value value, Value floor) noexcept
{
    return value > floor ? value : floor;
}

/** The value held within [floor, ceiling], NaN taking the floor: std::clamp passes a NaN
    through unchanged. */
template <typename Value>
constexpr Value clampValue (Value value, Value floor, Value ceiling) noexcept
{
    return value > floor ? (value < ceiling ? value : ceiling) : floor;
}
} // namespace velto
