#pragma once

#include "engine/AnalogPrototype.h"
#include "engine/DynamicDetector.h"
#include "engine/FilterSpec.h"
#include "engine/SvfCascade.h"
#include "engine/SvfSection.h"
#include "engine/BandChoices.h"

#include <array>
#include <atomic>
#include <cstdint>

/** One band slot: its settings as last handed over, the recursive filters realising it for
    two channels, its dynamic detector, the glide between designs and the analog response
    model used to draw and measure it.

    Everything lives on the audio thread except present, enabled and solo (relaxed atomics,
    read by the editor) and the detector's published values.
*/
class EqBand
{
public:
    EqBand() noexcept;

    EqBand (const EqBand&) = delete;
    EqBand& operator= (const EqBand&) = delete;

    /** Re-rates every section to the base rate, prepares the detector at twice it, clears the
        state and designs the band afresh at that rate. */
    void prepare (double sampleRate) noexcept;

    /** Clears all filter memory and resets the detector; design, glide and settings stay. */
    void reset() noexcept;

    /** Takes the band's 15 parameter values; returns true when its design inputs changed. */
    bool setParameters (BandType newType, bool newEnabled, float newFreq, float newGainDb, float newQ,
                        bool newSolo, int newSlope, int newPlacement, bool newPresent, bool newDynamicActive,
                        float newDynRange, float newDynThreshold, bool newDynAuto, bool newDynUpward,
                        bool newDynExternal) noexcept;

    /** Designs the sections for the rate; a band designed before glides to the new design. */
    void updateCoefficients (double sampleRate) noexcept;

    /** One glide step of the main sections, at every 128-sample boundary of the rate given. */
    void glide (double sampleRate) noexcept;

    /** One sample through the channel's (0 left, 1 right) main section and extra sections. */
    float processCascade (int channel, float x) noexcept
    {
        auto& main = channel == 0 ? mainL : mainR;
        auto& extra = channel == 0 ? extraL : extraR;
        return extra.process (main.process (x), numExtraActive);
    }

    /** The band's magnitude in dB at freqHz from its settings; the design is cached, keyed
        also by the sample rate. */
    double magnitudeAt (double freqHz, double sampleRate) noexcept;

    /** The band's magnitude in dB at freqHz from its target values, designed afresh. */
    double currentMagnitudeDb (double freqHz) const noexcept;

    /** Rebuilds responseSpec and responseModel from the target values. */
    void updateResponseModel() noexcept;

    /** The squared magnitude of the response model at freqSquared (Hz squared). */
    double responseMagnitudeSquared (double freqSquared) const noexcept;

    SvfSection mainL;
    SvfSection mainR;
    std::atomic<bool> present{true};
    BandType type = BandType::bell;
    std::atomic<bool> enabled{true};
    std::atomic<bool> solo{false};
    float freq = 1000.0f;
    float gainDb = 0.0f;
    float q = 1.0f;
    BandSlope slope = BandSlope::slope12;
    BandPlacement placement = BandPlacement::stereo;
    bool dynamicActive = false;
    float dynRange = 0.0f;
    float dynThreshold = -24.0f;
    std::atomic<bool> dynUpward{false};
    std::atomic<bool> dynExternal{false};
    DynamicDetector detector;
    SvfCascade extraL;
    SvfCascade extraR;
    int32_t numExtraActive = 0;

    FilterSpec displaySpec;
    int32_t cacheType = -1;
    int32_t cacheSlope = -1;
    float cacheFreq = -1.0f;
    float cacheGainDb = -999.0f;
    float cacheQ = -1.0f;
    double cacheSampleRate = -1.0;

    FilterSpec responseSpec;
    std::array<AnalogPrototype, 1 + FilterSpec::maxExtra> responseModel;

    float glideFreq = 1000.0f;
    float glideGainDb = 0.0f;
    float glideQ = 1.0f;
    float targetFreq = 1000.0f;
    float targetGainDb = 0.0f;
    float targetQ = 1.0f;
    bool designed = false;
    bool gliding = false;

    float appliedFreq = -1.0f;
    float appliedGainDb = -999.0f;
    float appliedQ = -1.0f;
    int32_t appliedType = -1;
    bool appliedEnabled = true;
    bool appliedSolo = false;
    int32_t appliedSlope = -1;
    int32_t appliedPlacement = -1;
};
