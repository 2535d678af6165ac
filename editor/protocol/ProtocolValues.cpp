/*
 * Screens the loosely typed values that cross the page protocol and builds the objects that go
 * back. The number tests stack: wholeNumberInRange relies on isFiniteWholeNumber, which relies on
 * isFiniteNumber, so the type is settled before any conversion. The object helpers all work
 * through the DynamicObject a value refers to.
 */
#include "editor/protocol/ProtocolValues.h"

#include <cmath>

namespace velto
{
bool isExposedParameterId (const juce::String& id)
{
    return id != "theme" && id != "gain_range";
}

juce::var makeErrorReply (const juce::String& message)
{
    auto reply = makeEmptyObject();
    setObjectProperty (reply, "error", message);
    return reply;
}

bool isFiniteNumber (const juce::var& value)
{
    if (!(value.isInt() || value.isInt64() || value.isDouble()))
        return false;

    return std::isfinite (static_cast<double> (value));
}

bool isFiniteWholeNumber (const juce::var& value)
{
    if (!isFiniteNumber (value))
        return false;

    const auto number = static_cast<double> (value);
    return std::floor (number) == number;
}

std::optional<int> wholeNumberInRange (const juce::var& value, int minimum, int maximum)
{
    if (!isFiniteWholeNumber (value))
        return std::nullopt;

    const auto number = static_cast<double> (value);

    // With a range of 1 to 8, 4294967297 is refused here as a double; casting to int first would
    // be undefined for it.
    if (number < static_cast<double> (minimum) || number > static_cast<double> (maximum))
        return std::nullopt;

    return static_cast<int> (number);
}

bool isObject (const juce::var& value)
{
    return !value.isArray() && value.getDynamicObject() != nullptr;
}

bool hasKey (const juce::var& value, const juce::Identifier& name)
{
    return isObject (value) && value.getDynamicObject()->hasProperty (name);
}

// A missing property also comes back void, so callers that must tell absent from void need hasKey.
juce::var getProperty (const juce::var& value, const juce::Identifier& name)
{
    if (!isObject (value))
        return {};

    return value.getDynamicObject()->getProperty (name);
}

void setObjectProperty (const juce::var& object, const juce::Identifier& name, const juce::var& value)
{
    // The const var still refers to a shared object, so every holder of that object sees the
    // change.
    if (auto* dynamicObject = object.getDynamicObject())
        dynamicObject->setProperty (name, value);
}

juce::var makeEmptyObject()
{
    return juce::var (new juce::DynamicObject());
}
} // namespace velto
