/*
 * Describes the processor to the pages: makeSchema gives the ranges, defaults and choices of the
 * parameters, makeState their current values and the session around them. Both walk the list from
 * getExposedParameters, as does makeBaselineSnapshot, so parameters hidden from the pages appear
 * in none of them. The dirty flag comes from comparing a fresh snapshot with the baseline kept in
 * the session.
 */
#include "editor/state/EditorStateBuilder.h"

#include "editor/protocol/ProtocolValues.h"
#include "editor/state/EditorSession.h"
#include "processor/VeltoLmAudioProcessor.h"

#include <cmath>

namespace velto
{
// The result keeps the processor's own parameter order, which snapshots depend on because they are
// compared by position.
std::vector<juce::RangedAudioParameter*> getExposedParameters (VeltoLmAudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> exposed;

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (isExposedParameterId (ranged->getParameterID()))
                exposed.push_back (ranged);

    return exposed;
}

// Normalised parameter values come first, then the legacy mask and the quality: 40 exposed
// parameters give 42 entries, the last two at indices 40 and 41. A baseline is comparable only if
// it was built with this same layout.
std::vector<float> makeBaselineSnapshot (VeltoLmAudioProcessor& processor)
{
    std::vector<float> snapshot;

    for (auto* parameter : getExposedParameters (processor))
        snapshot.push_back (parameter->getValue());

    snapshot.push_back (static_cast<float> (processor.linearPhaseLegacyMask.load()));
    snapshot.push_back (static_cast<float> (processor.linearPhaseQuality.load()));
    return snapshot;
}

bool isDirty (const EditorSession& session)
{
    const auto current = makeBaselineSnapshot (session.processor);

    // A snapshot has at least two entries, so a baseline that was never filled counts as dirty.
    // The check also keeps the loop below within both vectors.
    if (current.size() != session.baseline.size())
        return true;

    for (size_t i = 0; i < current.size(); ++i)
        if (!(current[i] == session.baseline[i])) // NaN never equals itself: dirty
            return true;

    return false;
}

juce::var makeState (const EditorSession& session)
{
    auto& processor = session.processor;
    auto values = makeEmptyObject();

    // The pages receive real units, the same scale setParameterFromUi accepts, whereas snapshots
    // hold normalised values.
    for (auto* parameter : getExposedParameters (processor))
        setObjectProperty (values, parameter->getParameterID(),
                           static_cast<double> (parameter->convertFrom0to1 (parameter->getValue())));

    auto state = makeEmptyObject();
    setObjectProperty (state, "values", values);
    // The clone keeps later edits to the reply from reaching the session's settings; anything that
    // is not an object is sent as an empty one.
    setObjectProperty (state, "ui",
                       isObject (session.uiConfig) ? session.uiConfig.clone() : makeEmptyObject());
    setObjectProperty (state, "preset", session.presetName);
    setObjectProperty (state, "dirty", isDirty (session));
    setObjectProperty (state, "linearLegacyMask", static_cast<int> (processor.linearPhaseLegacyMask.load()));
    setObjectProperty (state, "linearQuality", static_cast<int> (processor.linearPhaseQuality.load()));
    setObjectProperty (state, "canUndo", processor.undoManager.canUndo());
    setObjectProperty (state, "canRedo", processor.undoManager.canRedo());
    setObjectProperty (state, "ab", processor.activeSnapshot == SnapshotSlot::b ? "B" : "A");
    return state;
}

juce::var makeSchema (VeltoLmAudioProcessor& processor)
{
    auto schema = makeEmptyObject();

    for (auto* parameter : getExposedParameters (processor))
    {
        const auto& range = parameter->getNormalisableRange();
        // The default is stored normalised, so it is limited, converted and then snapped: on an
        // unskewed range of 0 to 10 with step 0.5, 0.33 becomes 3.3 and then 3.5, a value the
        // parameter can really take.
        const auto initial = range.snapToLegalValue (
            parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue())));

        auto entry = makeEmptyObject();
        setObjectProperty (entry, "min", static_cast<double> (range.start));
        setObjectProperty (entry, "max", static_cast<double> (range.end));
        setObjectProperty (entry, "step", static_cast<double> (range.interval));
        setObjectProperty (entry, "skew", static_cast<double> (range.skew));
        setObjectProperty (entry, "initial", static_cast<double> (initial));

        // Only choice parameters get this key; a name's position in the list is the parameter's
        // real value.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            juce::Array<juce::var> names;

            for (const auto& name : choice->choices)
                names.add (name);

            setObjectProperty (entry, "choices", names);
        }

        setObjectProperty (schema, parameter->getParameterID(), entry);
    }

    return schema;
}
} // namespace velto
