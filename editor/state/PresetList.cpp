/*
 * Lists factory and user presets as one array of id and name objects, factory ones first, and
 * turns the digits of a factory id back into a checked index. Both paths call ensureFactoryPresets
 * before asking for the number of presets.
 */
#include "editor/state/PresetList.h"

#include "editor/protocol/ProtocolValues.h"
#include "processor/FactoryPreset.h"
#include "processor/UserPresets.h"

namespace velto
{
namespace
{
juce::var makeEntry (const juce::String& id, const juce::String& name)
{
    auto entry = makeEmptyObject();
    setObjectProperty (entry, "id", id);
    setObjectProperty (entry, "name", name);
    return entry;
}
} // namespace

juce::var makePresetList()
{
    ensureFactoryPresets();
    juce::Array<juce::var> list;

    for (int index = 0; index < getNumFactoryPresets(); ++index)
        if (const auto* preset = getFactoryPreset (index))
            list.add (makeEntry ("factory:" + juce::String (index), preset->name));

    for (const auto& name : listUserPresets())
        list.add (makeEntry ("user:" + name, name));

    return list;
}

std::optional<int> parseFactoryPresetIndex (const juce::String& digits)
{
    // The empty test is needed on its own: containsOnly accepts an empty string, which would
    // otherwise come out as index 0.
    if (digits.isEmpty() || !digits.containsOnly ("0123456789"))
        return std::nullopt;

    ensureFactoryPresets();
    const auto count = static_cast<juce::int64> (getNumFactoryPresets());
    juce::int64 index = 0;

    for (auto c : digits)
    {
        // The bound is checked after each digit, so index stays below count before the next
        // multiplication and cannot overflow. With 12 presets, "07" gives 7, while "12" stops at
        // its second digit.
        index = index * 10 + static_cast<juce::int64> (c - '0');

        if (index >= count) // leading zeros keep it small; anything at the count is too large
            return std::nullopt;
    }

    return static_cast<int> (index);
}
} // namespace velto
