#pragma once

#include "platform/NoDestructor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velto
{
/** The version written into every saved state and preset. */
inline constexpr const char* currentSchemaVersion = "1.1";

/** Root properties and attributes of the plug-in state that the processor, presets and editor
    all read or write. Never destroyed: an editor that a host closes at its own exit, after the
    module's statics are gone, still stores its settings. */
namespace names
{
inline NoDestructor<const juce::Identifier> schemaVersion{"schemaVersion"};
inline NoDestructor<const juce::Identifier> linearPhaseQuality{"linearPhaseQuality"};
inline NoDestructor<const juce::Identifier> linearPhaseLegacyMask{"linearPhaseLegacyMask"};
inline NoDestructor<const juce::Identifier> linearPhaseVersion{"linearPhaseVersion"};
inline NoDestructor<const juce::Identifier> uiWebConfig{"ui_web_config"};
inline NoDestructor<const juce::Identifier> uiPresetName{"ui_preset_name"};
} // namespace names

inline const juce::Identifier& schemaVersionAttribute = *names::schemaVersion;
inline const juce::Identifier& linearPhaseQualityProperty = *names::linearPhaseQuality;
inline const juce::Identifier& linearPhaseLegacyMaskProperty = *names::linearPhaseLegacyMask;
inline const juce::Identifier& linearPhaseVersionProperty = *names::linearPhaseVersion;
inline const juce::Identifier& uiWebConfigProperty = *names::uiWebConfig;
inline const juce::Identifier& uiPresetNameProperty = *names::uiPresetName;

/** The type of the parameter tree, and the root tag an earlier edition wrote. */
inline constexpr const char* parametersType = "Parameters";
inline constexpr const char* legacyParametersType = "VeltoLmParameters";

/** Reads a state block in the framework's binary XML wrapper, as
    juce::AudioProcessor::getXmlFromBinary does, but refuses a document nested deeper than any
    state we write before it reaches the parser. Null for anything else. */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

/** True when a root tag is one a state or preset may carry, in any letter case. */
bool isAcceptedStateRoot (const juce::XmlElement& root);

/** Builds a tree of type "Parameters" from an accepted root element, renaming a root of
    the earlier tag or of other letter case; an invalid tree when the element yields none. */
juce::ValueTree makeParameterTree (const juce::XmlElement& root);

/** Marks bands 1 to 6 present and 7 to 24 absent, for states of the six-band layout. */
void upgradeSixBandState (juce::ValueTree& tree);

/** Brings a loaded tree up to the current layout: linear-phase properties, character and
    the dynamics entries of every band. */
void migrateState (juce::ValueTree& tree);

/** Appends a PARAM entry for an identifier when the tree has none. */
void addParamIfMissing (juce::ValueTree& tree, const juce::String& id, float value);

/** Makes a tree the live state (emptying the undo history). Of several entries for one
    parameter the last is kept, as the framework would apply it. A parameter the tree has no
    entry for, or whose entry is no finite number, keeps its current value (JUCE 7.0.5 would
    reset the first to its default and pass NaN on to the audio path); one beyond the range
    takes the nearest edge. Afterwards every toggle and choice reads exactly
    the value the state holds, whatever normalised value a host gave it before. */
void replaceLiveState (juce::AudioProcessorValueTreeState& valueTreeState, juce::ValueTree tree);

/** Sets the linear-phase properties to their fresh values through the given undo manager. */
void resetLinearPhaseState (juce::ValueTree& tree, juce::UndoManager* undoManager);
} // namespace velto
