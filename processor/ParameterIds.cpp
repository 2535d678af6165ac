/*
 * Builds the string id of a band parameter by joining "band", the decimal band number and a fixed
 * suffix. The layout registers parameters under these ids and the state code looks up saved
 * entries by them, so both sides must call the same functions. Changing a suffix orphans the entry
 * in existing states, and replaceLiveState then keeps the current value instead.
 */
#include "processor/ParameterIds.h"

namespace velto
{
namespace
{
juce::String bandId (int32_t band, const char* suffix)
{
    // Wrapping the number in juce::String makes this text concatenation, with no zero padding:
    // band 7 with "_freq" gives "band7_freq". The number is not range-checked.
    return "band" + juce::String (band) + suffix;
}
} // namespace

juce::String bandEnabledId (int32_t band)
{
    return bandId (band, "_enabled");
}
juce::String bandTypeId (int32_t band)
{
    return bandId (band, "_type");
}
juce::String bandFreqId (int32_t band)
{
    return bandId (band, "_freq");
}
juce::String bandGainId (int32_t band)
{
    return bandId (band, "_gain");
}
juce::String bandQId (int32_t band)
{
    return bandId (band, "_q");
}
juce::String bandSoloId (int32_t band)
{
    return bandId (band, "_solo");
}
juce::String bandSlopeId (int32_t band)
{
    return bandId (band, "_slope");
}
juce::String bandPlacementId (int32_t band)
{
    return bandId (band, "_placement");
}
juce::String bandPresentId (int32_t band)
{
    return bandId (band, "_present");
}
juce::String bandDynamicId (int32_t band)
{
    return bandId (band, "_dynamic");
}
juce::String bandDynRangeId (int32_t band)
{
    return bandId (band, "_dyn_range");
}
juce::String bandDynThresholdId (int32_t band)
{
    return bandId (band, "_dyn_threshold");
}
juce::String bandDynUpwardId (int32_t band)
{
    return bandId (band, "_dyn_upward");
}
juce::String bandDynAutoId (int32_t band)
{
    return bandId (band, "_dyn_auto");
}
juce::String bandDynExtId (int32_t band)
{
    return bandId (band, "_dyn_ext");
}
} // namespace velto
