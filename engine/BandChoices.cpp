/*
 * Holds the default type and frequency of each band slot, in two tables read by the same index.
 */
#include "engine/BandChoices.h"

namespace velto
{
namespace
{
constexpr auto shelfLo = static_cast<int32_t> (BandType::lowShelf);
constexpr auto shelfHi = static_cast<int32_t> (BandType::highShelf);
constexpr auto bellType = static_cast<int32_t> (BandType::bell);
} // namespace

// Band 1 is the low shelf and band 6 the high shelf; the others are bells.
const std::array<int32_t, numBands> defaultBandTypes{
    shelfLo,  bellType, bellType, bellType, bellType, shelfHi,  bellType, bellType,
    bellType, bellType, bellType, bellType, bellType, bellType, bellType, bellType,
    bellType, bellType, bellType, bellType, bellType, bellType, bellType, bellType,
};

// Not sorted as a whole: the first six entries rise to 10 kHz, then the other eighteen start again
// at 60 Hz.
const std::array<float, numBands> defaultBandFrequencies{
    40.0f,   150.0f,  500.0f,  2000.0f,  5000.0f,  10000.0f, 60.0f,    100.0f,
    250.0f,  350.0f,  750.0f,  1200.0f,  1600.0f,  2500.0f,  3200.0f,  4000.0f,
    6000.0f, 7500.0f, 8500.0f, 12000.0f, 14000.0f, 16000.0f, 18000.0f, 19000.0f,
};

} // namespace velto
