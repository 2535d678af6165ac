/*
 * Turns values sent by the pages into parameter changes the host is told about. A write passes
 * through setParameterFromUi, which checks it, may clear a legacy bit in the state tree, opens a
 * gesture if none is open for that id, and then sets the parameter. The ids collected on the way
 * stay open until endAllGestures. The theme is refused on that path and has its own setter, which
 * keeps it out of the undo history.
 */
#include "editor/protocol/UiParameterWriter.h"

#include "editor/protocol/ProtocolValues.h"
#include "processor/PluginState.h"
#include "processor/VeltoLmAudioProcessor.h"

namespace velto
{
namespace
{

/** The band number n of an id "band<n>_dynamic" in plain decimal, else 0. */
int dynamicBandOf (const juce::String& id)
{
    for (int n = 1; n <= numBands; ++n)
        if (id == bandDynamicId (n))
            return n;

    return 0;
}
} // namespace

UiParameterWriter::UiParameterWriter (VeltoLmAudioProcessor& processorToWrite) : processor (processorToWrite)
{
}

bool UiParameterWriter::setParameterFromUi (const juce::String& id, const juce::var& value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);

    if (parameter == nullptr || !isExposedParameterId (id) || !isFiniteNumber (value))
        return false;

    const auto& range = parameter->getNormalisableRange();
    const auto v = static_cast<float> (static_cast<double> (value));

    // An out-of-range value is refused, not clamped, and this comes before the first side effect,
    // so a false result leaves everything as it was.
    if (v < range.start || v > range.end)
        return false;

    if (v >= 0.5f)
        applyLegacyRule (id);

    // insert reports true only for a new id, so thirty writes during one drag begin a single
    // gesture.
    if (openGestureIds.insert (id).second)
        parameter->beginChangeGesture();

    // Snapping works in real units, so it has to come before the conversion to the 0 to 1 scale
    // the host expects.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (range.snapToLegalValue (v)));
    return true;
}

void UiParameterWriter::applyLegacyRule (const juce::String& id)
{
    auto* eqMode = processor.valueTreeState.getRawParameterValue ("eq_mode");

    // The negated comparison also leaves when the mode is NaN.
    if (eqMode == nullptr || !(eqMode->load() >= 0.5f))
        return;

    const auto band = dynamicBandOf (id);

    if (band == 0)
        return;

    // Band n owns bit n - 1: for band 3 the cleared bit is 4, so a mask of 7 becomes 3 and the
    // other bands keep theirs.
    const auto mask = processor.linearPhaseLegacyMask.load() & ~(1u << (band - 1));
    processor.valueTreeState.state.setProperty (linearPhaseLegacyMaskProperty, static_cast<int> (mask),
                                                &processor.undoManager);
    tellHostStateChanged (processor);
}

void UiParameterWriter::endAllGestures()
{
    // The returned copy is dropped; the call is made for the flush it performs.
    processor.valueTreeState.copyState();

    for (const auto& id : openGestureIds)
        if (auto* parameter = processor.valueTreeState.getParameter (id))
            parameter->endChangeGesture();

    // Forgetting the ids lets the next write of the same parameter begin a new gesture.
    openGestureIds.clear();
}

void tellHostStateChanged (VeltoLmAudioProcessor& processor)
{
    processor.updateHostDisplay (
        juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

float getThemeValue (VeltoLmAudioProcessor& processor)
{
    if (auto* theme = processor.valueTreeState.getParameter ("theme"))
        return theme->getValue();

    return 0.0f;
}

void setThemeWithoutUndo (VeltoLmAudioProcessor& processor, float normalisedValue)
{
    auto* theme = processor.valueTreeState.getParameter ("theme");

    if (theme == nullptr)
        return;

    theme->setValueNotifyingHost (normalisedValue);

    // The tree entry takes the new value now, without undo: the next flush then finds
    // nothing to record.
    auto entry = processor.valueTreeState.state.getChildWithProperty ("id", "theme");

    // The tree holds real values, so the normalised one is converted; it is read back from the
    // parameter in case the setter adjusted it.
    if (entry.isValid())
        entry.setProperty ("value", theme->convertFrom0to1 (theme->getValue()), nullptr);
}
} // namespace velto
