#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

class VeltoLmAudioProcessor;

namespace velto
{
struct EditorSession;

/** The processor's parameters the pages see and write, in host order: every ranged
    parameter except "theme" and "gain_range". */
std::vector<juce::RangedAudioParameter*> getExposedParameters (VeltoLmAudioProcessor& processor);

/** The normalised value of every exposed parameter, then the legacy mask and the
    linear-phase quality: what the dirty flag compares. */
std::vector<float> makeBaselineSnapshot (VeltoLmAudioProcessor& processor);

/** True when the settings differ from the session's baseline (exact comparison). */
bool isDirty (const EditorSession& session);

/** Current values, interface settings, preset, dirty flag, linear-phase settings,
    undo/redo availability and A/B slot. */
juce::var makeState (const EditorSession& session);

/** Range, step, skew, default and choice names of every exposed parameter. */
juce::var makeSchema (VeltoLmAudioProcessor& processor);
} // namespace velto
