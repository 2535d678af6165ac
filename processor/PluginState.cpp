#include "processor/PluginState.h"

#include "processor/ParameterIds.h"
#include "processor/XmlNesting.h"

#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace velto
{
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    // The wrapper: a magic number, the text's length, then the text (both numbers 32-bit
    // little-endian). A state is two levels deep.
    constexpr juce::uint32 magic = 0x21324356;
    constexpr int maxStateNesting = 32;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto stored = juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto length = static_cast<size_t> (juce::jmin<juce::int64> (stored, sizeInBytes - 8));
    const std::string_view text (bytes + 8, length);

    if (!isXmlNestingWithinLimit (text, maxStateNesting))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
}

namespace
{
const juce::Identifier paramType{"PARAM"};
const juce::Identifier idProperty{"id"};
const juce::Identifier valueProperty{"value"};

constexpr int allBandsLegacyMask = 0xFFFFFF;

void setParamValue (juce::ValueTree& tree, const juce::String& id, double value)
{
    auto child = tree.getChildWithProperty (idProperty, id);

    if (!child.isValid())
    {
        child = juce::ValueTree (paramType);
        child.setProperty (idProperty, id, nullptr);
        tree.appendChild (child, nullptr);
    }

    child.setProperty (valueProperty, value, nullptr);
}

// The framework applies every child carrying a parameter's id in turn, so the last one is the
// one that counts; earlier ones would only mislead whatever reads the first.
void keepLastEntryPerId (juce::ValueTree& tree)
{
    std::set<juce::String> seen;

    for (auto i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);

        if (!child.hasProperty (idProperty))
            continue;

        if (!seen.insert (child[idProperty].toString()).second)
            tree.removeChild (i, nullptr);
    }
}

// A finite number, or nothing. Text must be one number and nothing else: the framework's own
// reading takes "3dB" as 3 and "loud" as 0, and "nan" or "inf" as themselves.
std::optional<double> readFiniteValue (const juce::var& value)
{
    auto number = 0.0;

    if (value.isString())
    {
        const auto text = value.toString().trim();

        if (!text.containsAnyOf ("0123456789"))
            return {};

        auto end = text.getCharPointer();
        number = juce::CharacterFunctions::readDoubleValue (end);

        if (!end.findEndOfWhitespace().isEmpty())
            return {};
    }
    else if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
    {
        number = static_cast<double> (value);
    }
    else
    {
        return {};
    }

    if (!std::isfinite (number))
        return {};

    return number;
}
} // namespace

bool isAcceptedStateRoot (const juce::XmlElement& root)
{
    // Compared as text: the framework's own tag test asserts on case-only matches, which an
    // older or hand-edited state may well have.
    const auto tag = root.getTagName();
    return tag.equalsIgnoreCase (parametersType) || tag.equalsIgnoreCase (legacyParametersType);
}

juce::ValueTree makeParameterTree (const juce::XmlElement& root)
{
    auto loaded = juce::ValueTree::fromXml (root);

    if (!loaded.isValid())
        return loaded;

    // Before any upgrade edits the first entry of an id while a later one is applied.
    keepLastEntryPerId (loaded);

    if (loaded.getType().toString() == parametersType)
        return loaded;

    juce::ValueTree renamed (parametersType);
    renamed.copyPropertiesFrom (loaded, nullptr);

    for (const auto& child : loaded)
        renamed.appendChild (child.createCopy(), nullptr);

    return renamed;
}

void upgradeSixBandState (juce::ValueTree& tree)
{
    for (int band = 1; band <= 6; ++band)
    {
        tree.setProperty (bandPresentId (band), true, nullptr);
        setParamValue (tree, bandPresentId (band), 1.0);
    }

    for (int band = 7; band <= numBands; ++band)
    {
        tree.setProperty (bandPresentId (band), false, nullptr);
        tree.setProperty (bandEnabledId (band), false, nullptr);
        setParamValue (tree, bandPresentId (band), 0.0);
    }
}

void migrateState (juce::ValueTree& tree)
{
    if (!tree.hasProperty (linearPhaseQualityProperty))
        tree.setProperty (linearPhaseQualityProperty, 0, nullptr);

    if (!tree.hasProperty (linearPhaseVersionProperty))
    {
        tree.setProperty (linearPhaseVersionProperty, 1, nullptr);
        tree.setProperty (linearPhaseLegacyMaskProperty, allBandsLegacyMask, nullptr);
    }

    addParamIfMissing (tree, "character_mode", 0.0f);

    for (int band = 1; band <= numBands; ++band)
    {
        addParamIfMissing (tree, bandDynamicId (band), 0.0f);
        addParamIfMissing (tree, bandDynRangeId (band), 6.0f);
        addParamIfMissing (tree, bandDynThresholdId (band), -24.0f);
        addParamIfMissing (tree, bandDynAutoId (band), 0.0f);
        addParamIfMissing (tree, bandDynUpwardId (band), 0.0f);
        addParamIfMissing (tree, bandDynExtId (band), 0.0f);
    }
}

void addParamIfMissing (juce::ValueTree& tree, const juce::String& id, float value)
{
    if (tree.getChildWithProperty (idProperty, id).isValid())
        return;

    juce::ValueTree child (paramType);
    child.setProperty (idProperty, id, nullptr);
    child.setProperty (valueProperty, static_cast<double> (value), nullptr);
    tree.appendChild (child, nullptr);
}

void replaceLiveState (juce::AudioProcessorValueTreeState& valueTreeState, juce::ValueTree tree)
{
    keepLastEntryPerId (tree);
    std::vector<std::pair<juce::RangedAudioParameter*, float>> discrete;

    for (auto* parameter : valueTreeState.processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto current = ranged->convertFrom0to1 (ranged->getValue());
            auto entry = tree.getChildWithProperty (idProperty, ranged->getParameterID());

            if (!entry.isValid())
            {
                addParamIfMissing (tree, ranged->getParameterID(), current);
                continue;
            }

            // No range clamps a NaN, and an infinity or a word would be taken as an edge of the
            // range or as 0: the current setting is kept instead. A value beyond the range is
            // written as the edge the parameter will hold, so that a re-save gives back the same.
            const auto& range = ranged->getNormalisableRange();
            const auto read = readFiniteValue (entry[valueProperty]);

            if (!read)
                entry.setProperty (valueProperty, static_cast<double> (current), nullptr);
            else if (*read < range.start || *read > range.end)
                entry.setProperty (valueProperty,
                                   static_cast<double> (range.snapToLegalValue (static_cast<float> (*read))),
                                   nullptr);

            if (ranged->isDiscrete())
                discrete.emplace_back (ranged,
                                       ranged->convertTo0to1 (static_cast<float> (entry[valueProperty])));
        }
    }

    valueTreeState.replaceState (tree);

    // The framework skips a value equal to the one it last saw, which a toggle the host left
    // between its two steps (0.68 reads as on) is: it would keep its in-between position.
    for (const auto& [parameter, normalised] : discrete)
        if (parameter->getValue() != normalised)
            parameter->setValueNotifyingHost (normalised);
}

void resetLinearPhaseState (juce::ValueTree& tree, juce::UndoManager* undoManager)
{
    if (!tree.isValid())
        return;

    tree.setProperty (linearPhaseVersionProperty, 1, undoManager);
    tree.setProperty (linearPhaseLegacyMaskProperty, 0, undoManager);
    tree.setProperty (linearPhaseQualityProperty, 0, undoManager);
}
} // namespace velto
