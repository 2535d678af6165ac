#include "processor/PluginState.h"

#include "processor/ParameterIds.h"
#include "processor/XmlNesting.h"

#include <cmath>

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

    if (!loaded.isValid() || loaded.getType().toString() == parametersType)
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
    for (auto* parameter : valueTreeState.processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto current = ranged->convertFrom0to1 (ranged->getValue());
            auto entry = tree.getChildWithProperty (idProperty, ranged->getParameterID());

            if (!entry.isValid())
                addParamIfMissing (tree, ranged->getParameterID(), current);
            else if (std::isnan (static_cast<double> (entry[valueProperty])))
                // No range clamps a NaN: it would go straight to the audio path.
                entry.setProperty (valueProperty, static_cast<double> (current), nullptr);
        }
    }

    valueTreeState.replaceState (tree);

    // A toggle keeps whatever normalised value a host last gave it (0.32 reads as "off") while
    // the tree holds only 0 or 1, so replaceState leaves an unchanged toggle at 0.32. Hosts
    // compare the value they read back with the state they saved: a toggle reads exactly 0 or 1.
    // The other kinds keep their value in the tree's own units and need no such step.
    for (auto* parameter : valueTreeState.processor.getParameters())
    {
        if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (parameter))
        {
            const auto implied = toggle->get() ? 1.0f : 0.0f;

            if (parameter->getValue() != implied)
                parameter->setValueNotifyingHost (implied);
        }
    }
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
