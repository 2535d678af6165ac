/*
 * Declares the per-band id builders that the layout, state and preset code share, along with the
 * total parameter count.
 */
#pragma once

#include <juce_core/juce_core.h>

#include "engine/BandChoices.h"

namespace velto
{
// 15 ids for each of 24 bands make 360, and 11 parameters without a band bring it to 371. Adding a
// parameter to the layout means changing this too.
constexpr int numParameters = 371;
juce::String bandEnabledId (int32_t band);
juce::String bandTypeId (int32_t band);
juce::String bandFreqId (int32_t band);
juce::String bandGainId (int32_t band);
juce::String bandQId (int32_t band);
juce::String bandSoloId (int32_t band);
juce::String bandSlopeId (int32_t band);
juce::String bandPlacementId (int32_t band);
juce::String bandPresentId (int32_t band);
juce::String bandDynamicId (int32_t band);
juce::String bandDynRangeId (int32_t band);
juce::String bandDynThresholdId (int32_t band);
juce::String bandDynUpwardId (int32_t band);
juce::String bandDynAutoId (int32_t band);
juce::String bandDynExtId (int32_t band);
} // namespace velto
