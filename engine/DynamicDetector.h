#pragma once

#include "engine/BandChoices.h"
#include "engine/SvfSection.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

/** The dynamic mode of one bell or shelf band: follows the level of the detection signal in
    the band's region, compares it with a manual or learned threshold and turns the excess
    into a smoothed gain change, applied through the two dynamic gain filters.

    Everything but the four published atomics belongs to the audio thread.
*/
class DynamicDetector
{
public:
    /** Sets the rate at which processSample() is called, the time constants, and resets. */
    void prepare (double newRate) noexcept;

    /** Clears the detector's memory and publishes the idle values. */
    void reset() noexcept;

    /** Hands over the band's settings; enabled is the band's dynamic, enabled and present
        switches combined. Redesigns the filters when type, frequency or Q moved. */
    void setParameters (BandType type, float freq, float q, bool enabled, float rangeDb, float thresholdDb,
                        bool autoThreshold, bool upwardMode) noexcept;

    /** One detector step on the first (and, with two channels, second) detection input.
        Returns the smoothed gain change in dB (positive cuts). */
    float processSample (float main, float other, int channels) noexcept;

    /** True while processSample() does nothing but publish the idle values: the band is not
        dynamic and no gain change remains. */
    bool isIdle() const noexcept { return !active && std::abs (gainDb) < 1.0e-4f; }

    /** What processSample() publishes while idle. */
    void publishIdle() noexcept;

    /** processSample() past the detection filters, for a caller that ran them itself on the
        same inputs: mainFiltered and otherFiltered are their outputs. Not for an idle detector. */
    float processFiltered (float mainFiltered, float otherFiltered, int channels) noexcept;

    /** The step that ends every decimation period: redesigns the gain filters and publishes
        the level (in dB, as levelOf() gives it) and the readiness. */
    void controlStep (float level, bool isReady) noexcept;

    /** The envelope's level in dB, floored at -120 dB. */
    static float levelOf (float envelopeValue) noexcept;

    SvfSection detectFilterL;
    SvfSection detectFilterR;
    SvfSection gainFilterL;
    SvfSection gainFilterR;

    // The editor polls these while the audio thread writes them: they must never take a lock.
    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

    std::atomic<float> reductionDb{0.0f};
    std::atomic<float> levelDb{-120.0f};
    std::atomic<float> thresholdDb{-24.0f};
    std::atomic<bool> ready{false};

    double rate = 96000.0;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float envelope = 0.0f;
    float gainDb = 0.0f;
    float autoCoef = 0.0f;
    float thresholdCoef = 0.0f;
    float learnedLevel = -120.0f;
    float smoothedThreshold = -24.0f;
    int32_t learnCount = 0;
    bool autoMode = false;
    bool upward = false;
    float range = 6.0f;
    float threshold = -24.0f;
    float levelScale = 1.0f;
    float lastFreq = -1.0f;
    float lastQ = -1.0f;
    int32_t lastType = -1;
    // Envelopes beyond which the manual knee's target needs no level in dB; until the first
    // settings arrive, edges that never skip the knee.
    float belowKneeEnvelope = 0.0f;
    float aboveKneeEnvelope = std::numeric_limits<float>::infinity();
    // The gain filters' tangent and the frequency and rate it was taken at.
    double gainTangent = 0.0;
    double tangentFreq = -1.0;
    double tangentRate = -1.0;
    int32_t decimationCounter = 0;
    int32_t decimation = 32;
    bool active = false;

private:
    void restartLearning() noexcept;
    void updateGainFilters() noexcept;
    void updateKneeEdges() noexcept;
    float gainTarget (float level, float effectiveThreshold, bool isReady) const noexcept;
};
