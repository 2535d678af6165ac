#pragma once

#include "engine/FilterKind.h"
#include "engine/BandChoices.h"

#include <array>
#include <cstdint>

/** The design of one band: kind, frequency, Q and gain of its main section, and the kinds and
    Qs of the extra sections of a steep cut. */
struct FilterSpec
{
    static constexpr int maxExtra = 3;

    FilterKind kind = FilterKind::lowPass;
    double freq = 1000.0;
    double q = 0.7071067811865476;
    double gainDb = 0.0;
    std::array<FilterKind, maxExtra> extraKinds{FilterKind::lowPass, FilterKind::lowPass,
                                                FilterKind::lowPass};
    std::array<double, maxExtra> extraQs{};
    int32_t numExtra = 0;
};

/** The response kind of a band type's main section; unknown types design as a bell. */
FilterKind filterKindForBandType (BandType type) noexcept;

/** Designs a band from its settings; the user Q scales only the main section. */
FilterSpec makeFilterSpec (BandType type, float freq, float gainDb, float q, int slope) noexcept;
