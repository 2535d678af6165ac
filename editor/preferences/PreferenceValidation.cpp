/*
 * Decides, member by member, what may pass between the interface settings and the preferences
 * file. isValidPreference holds one rule for each known name and refuses other names;
 * filterValidPreferences applies it to a whole object. A member that fails is left out alone,
 * without spoiling the rest. UiPreferencesStore runs both what it reads and what it writes through
 * the filter.
 */
#include "editor/preferences/PreferenceValidation.h"

#include "editor/protocol/ProtocolValues.h"

#include <cmath>

namespace velto
{
namespace
{
// Only a real string passes; the kind is tested first because toString would also turn other kinds
// into text.
bool isText (const juce::var& value, std::initializer_list<const char*> allowed)
{
    if (!value.isString())
        return false;

    const auto text = value.toString();
    return std::any_of (allowed.begin(), allowed.end(),
                        [&text] (const char* literal) { return text == literal; });
}

// Both ends belong to the range.
bool isNumberIn (const juce::var& value, double low, double high)
{
    return isFiniteNumber (value) && low <= static_cast<double> (value) &&
           static_cast<double> (value) <= high;
}

bool isNumberOneOf (const juce::var& value, std::initializer_list<double> allowed)
{
    if (!isFiniteNumber (value))
        return false;

    // Exact comparison works because the values in the lists are small whole numbers, which a
    // double holds exactly.
    const auto number = static_cast<double> (value);
    return std::find (allowed.begin(), allowed.end(), number) != allowed.end();
}

bool isWholeNumberIn (const juce::var& value, double low, double high)
{
    // The value may be stored as a real number: 2.0 passes, while 2.5 fails because its floor is
    // 2.
    return isNumberIn (value, low, high) &&
           std::floor (static_cast<double> (value)) == static_cast<double> (value);
}

// One unknown name or one value that is not a bool refuses the whole object. An empty object
// passes.
bool areValidLayers (const juce::var& value)
{
    if (!isObject (value))
        return false;

    for (const auto& member : value.getDynamicObject()->getProperties())
    {
        const auto name = member.name.toString();

        if (!member.value.isBool() ||
            !(name == "input" || name == "output" || name == "gr" || name == "in" || name == "out"))
            return false;
    }

    return true;
}

bool isOneOf (const juce::String& name, std::initializer_list<const char*> names)
{
    return std::any_of (names.begin(), names.end(),
                        [&name] (const char* candidate) { return name == candidate; });
}
} // namespace

bool isValidPreference (const juce::String& name, const juce::var& value)
{
    if (name == "theme")
        return isText (value, {"light", "dark"});

    if (name == "language")
        return isText (value, {"en", "zh"});

    if (name == "tips" || name == "tooltipLanguage")
        return isText (value, {"en", "zh", "follow", "auto", "off"});

    if (name == "view")
        return isText (value, {"dry", "wet", "overlay"});

    if (isOneOf (name, {"history", "spectrum", "spectrumPre", "spectrumPost", "spectrumGrab", "pianoRoll",
                        "visualsEnabled", "outputLink"}))
        return value.isBool();

    if (name == "range")
        return isText (value, {"auto"}) || isNumberOneOf (value, {12.0, 24.0, 30.0});

    // Wider than the "ui" command, which takes 0.85 to 1.5: a scale of 0.6 may come from the file
    // but not from that command.
    if (name == "scale" || name == "uiScale")
        return isNumberIn (value, 0.5, 2.0);

    if (name == "width")
        return isNumberIn (value, 720.0, 1920.0);

    if (name == "height")
        return isNumberIn (value, 620.0, 1440.0);

    if (name == "layoutVersion")
        return isNumberOneOf (value, {2.0});

    if (name == "spectrumRange")
        return isNumberOneOf (value, {60.0, 90.0, 120.0});

    if (name == "spectrumResolution")
        return isWholeNumberIn (value, 0.0, 3.0);

    if (name == "spectrumSpeed")
        return isWholeNumberIn (value, 0.0, 2.0);

    // Any value between the ends passes, such as 2.0, though the "ui" command takes only five
    // fixed steps.
    if (name == "spectrumTilt")
        return isNumberIn (value, 0.0, 6.0);

    // Zero is excluded and 60 included, so isNumberIn does not fit here.
    if (name == "grRange")
        return isFiniteNumber (value) && static_cast<double> (value) > 0.0 &&
               static_cast<double> (value) <= 60.0;

    if (name == "levelRange")
        return isNumberOneOf (value, {30.0, 60.0});

    if (name == "layers")
        return areValidLayers (value);

    // An unknown name is refused, so a save that rewrites the file also drops such members from
    // it.
    return false;
}

// The result is an object even for a void value; load and save rely on this and use its members
// without a null test.
juce::var filterValidPreferences (const juce::var& value)
{
    auto result = std::make_unique<juce::DynamicObject>();

    if (isObject (value))
        for (const auto& member : value.getDynamicObject()->getProperties())
            if (isValidPreference (member.name.toString(), member.value))
                result->setProperty (member.name, member.value.clone());

    // The var takes over the object and counts its references from here, so the unique_ptr must
    // let go of it.
    return juce::var (result.release());
}
} // namespace velto
