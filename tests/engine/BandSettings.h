#pragma once

#include "engine/EqBand.h"

namespace velto::test
{
/** Every setting EqBand::setParameters takes, named, so a test gives only the ones it is about. */
struct BandSettings
{
    BandType type = BandType::bell;
    bool enabled = true;
    float freq = 1000.0f;
    float gainDb = 0.0f;
    float q = 1.0f;
    bool solo = false;
    int slope = 0;
    int placement = 0;
    bool present = true;
    bool dynamicActive = false;
    float dynRange = 6.0f;
    float dynThreshold = -24.0f;
    bool dynAuto = false;
    bool dynUpward = false;
    bool dynExternal = false;
};

/** Hands the settings to the band; true when its design inputs changed. */
inline bool apply (EqBand& band, const BandSettings& s)
{
    return band.setParameters (s.type, s.enabled, s.freq, s.gainDb, s.q, s.solo, s.slope, s.placement,
                               s.present, s.dynamicActive, s.dynRange, s.dynThreshold, s.dynAuto, s.dynUpward,
                               s.dynExternal);
}
} // namespace velto::test
