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
} // namespace velto
