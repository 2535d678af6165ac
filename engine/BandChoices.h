#pragma once

#include <array>
#include <cstdint>

// The choice indices and band count that the engine works in. The processor's parameters are
// laid out over them, so they live at the engine's level and the engine needs nothing above it.

/** The band filter types, as the index of the "_type" choice. */
enum class BandType : int32_t
{
    bell = 0,
    lowShelf = 1,
    highShelf = 2,
    lowCut = 3,
    highCut = 4
};

/** The slope of a cut band, as the index of the "_slope" choice: 12 * (index + 1) dB/oct. */
enum class BandSlope : int32_t
{
    slope12 = 0,
    slope24 = 1,
    slope36 = 2,
    slope48 = 3
};

/** Which part of the stereo signal a band acts on, as the index of the "_placement" choice. */
enum class BandPlacement : int32_t
{
    stereo = 0,
    left = 1,
    right = 2,
    mid = 3,
    side = 4
};

/** The processing mode, as the index of the "eq_mode" choice. */
enum class EqMode : int32_t
{
    zeroLatency = 0,
    linearPhase = 1
};

/** The processing character, as the index of the "character_mode" choice. */
enum class CharacterMode : int32_t
{
    clean = 0,
    tube = 1,
    discrete = 2
};

namespace velto
{
constexpr int numBands = 24;

/** Factory defaults of each band slot's type and frequency, entry n - 1 for band n. */
extern const std::array<int32_t, numBands> defaultBandTypes;
extern const std::array<float, numBands> defaultBandFrequencies;
} // namespace velto
