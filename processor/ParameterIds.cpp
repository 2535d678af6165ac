#include "processor/ParameterIds.h"

namespace velto
{
namespace
{
constexpr auto shelfLo = static_cast<int32_t> (BandType::lowShelf);
constexpr auto shelfHi = static_cast<int32_t> (BandType::highShelf);
constexpr auto bellType = static_cast<int32_t> (BandType::bell);
} // namespace

const std::array<int32_t, numBands> defaultBandTypes {
    shelfLo, bellType, bellType, bellType, bellType, shelfHi,
    bellType,     bellType, bellType, bellType, bellType, bellType,
    bellType,     bellType, bellType, bellType, bellType, bellType,
    bellType,     bellType, bellType, bellType, bellType, bellType,
};

const std::array<float, numBands> defaultBandFrequencies {
    40.0f,   150.0f,  500.0f,  2000.0f, 5000.0f,  10000.0f, 60.0f,    100.0f,
    250.0f,  350.0f,  750.0f,  1200.0f, 1600.0f,  2500.0f,  3200.0f,  4000.0f,
    6000.0f, 7500.0f, 8500.0f, 12000.0f, 14000.0f, 16000.0f, 18000.0f, 19000.0f,
};

namespace
{
juce::String bandId (int32_t band, const char* suffix) { return "band" + juce::String (band) + suffix; }
} // namespace

juce::String bandEnabledId (int32_t band) { return bandId (band, "_enabled"); }
juce::String bandTypeId (int32_t band) { return bandId (band, "_type"); }
juce::String bandFreqId (int32_t band) { return bandId (band, "_freq"); }
juce::String bandGainId (int32_t band) { return bandId (band, "_gain"); }
juce::String bandQId (int32_t band) { return bandId (band, "_q"); }
juce::String bandSoloId (int32_t band) { return bandId (band, "_solo"); }
juce::String bandSlopeId (int32_t band) { return bandId (band, "_slope"); }
juce::String bandPlacementId (int32_t band) { return bandId (band, "_placement"); }
juce::String bandPresentId (int32_t band) { return bandId (band, "_present"); }
juce::String bandDynamicId (int32_t band) { return bandId (band, "_dynamic"); }
juce::String bandDynRangeId (int32_t band) { return bandId (band, "_dyn_range"); }
juce::String bandDynThresholdId (int32_t band) { return bandId (band, "_dyn_threshold"); }
juce::String bandDynUpwardId (int32_t band) { return bandId (band, "_dyn_upward"); }
juce::String bandDynAutoId (int32_t band) { return bandId (band, "_dyn_auto"); }
juce::String bandDynExtId (int32_t band) { return bandId (band, "_dyn_ext"); }
} // namespace velto
