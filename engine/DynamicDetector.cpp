#include "engine/DynamicDetector.h"
#include "engine/DecibelLevel.h"

#include <algorithm>
#include <cmath>

using velto::clampValue;
using velto::floorValue;

namespace
{
constexpr float idleLevelDb = -120.0f;
constexpr float learnFloorDb = -85.0f;
constexpr float shelfDetectQ = 0.70710677f;
constexpr float kneeHalfWidthDb = 3.0f;
constexpr float manualKneeSlope = 0.75f;

float onePoleCoefficient (double rate, double seconds) noexcept
{
    return std::exp (-1.0f / static_cast<float> (rate * seconds));
}

double sectionFrequency (float freq, double sampleRate) noexcept
{
    if (!(freq >= 1.0f))
        return 1.0;

    return std::min (0.49 * sampleRate, static_cast<double> (freq));
}

// A positive gain change cuts the band's region, a negative one boosts it.
double gainFilterGain (float gainDb) noexcept
{
    return -gainDb > -60.0f ? static_cast<double> (std::pow (10.0f, -0.05f * gainDb)) : 0.0;
}
} // namespace

void DynamicDetector::prepare (double newRate) noexcept
{
    rate = newRate;
    lastFreq = -1.0f;
    lastQ = -1.0f;
    lastType = -1;

    for (auto* section : {&detectFilterL, &detectFilterR, &gainFilterL, &gainFilterR})
    {
        section->sampleRate = rate;
        section->updateCoefficients();
    }

    attackCoef = onePoleCoefficient (rate, 0.01);
    releaseCoef = onePoleCoefficient (rate, 0.15);
    autoCoef = onePoleCoefficient (rate, 1.5);
    thresholdCoef = onePoleCoefficient (rate, 0.04);
    decimation = std::max (1, static_cast<int32_t> (rate / 3000.0));

    reset();
}

void DynamicDetector::reset() noexcept
{
    detectFilterL.clearState();
    detectFilterR.clearState();

    for (auto* section : {&gainFilterL, &gainFilterR})
    {
        section->gain = 1.0;
        section->clearState();
        section->updateCoefficients();
    }

    envelope = 0.0f;
    gainDb = 0.0f;
    decimationCounter = 0;

    reductionDb.exchange (0.0f);
    smoothedThreshold = threshold;
    restartLearning();
    levelDb.exchange (idleLevelDb);
    thresholdDb.exchange (threshold);
    ready.exchange (false);
}

void DynamicDetector::restartLearning() noexcept
{
    learnedLevel = idleLevelDb;
    learnCount = 0;
}

void DynamicDetector::setParameters (BandType type, float freq, float q, bool enabled, float rangeDb,
                                     float newThresholdDb, bool autoThreshold, bool upwardMode) noexcept
{
    if (autoThreshold != autoMode || (enabled && !active))
        restartLearning();

    autoMode = autoThreshold;
    upward = upwardMode;

    const auto typeIndex = static_cast<int32_t> (type);
    active = enabled && typeIndex < 3;

    // Cuts have no dynamics.
    if (typeIndex >= 3)
    {
        reset();
        return;
    }

    range = clampValue (rangeDb, 0.0f, 24.0f);
    threshold = clampValue (newThresholdDb, -60.0f, 0.0f);
    updateKneeEdges();

    if (typeIndex == lastType && std::abs (freq - lastFreq) < 0.001f && std::abs (q - lastQ) < 1.0e-5f)
        return;

    if (typeIndex != lastType)
        restartLearning();

    lastFreq = freq;
    lastQ = q;
    lastType = typeIndex;

    auto detectKind = FilterKind::bandPass;
    auto gainKind = FilterKind::bell;
    auto detectQ = floorValue (static_cast<double> (q), 0.01);
    auto gainQ = detectQ;

    if (type == BandType::lowShelf || type == BandType::highShelf)
    {
        const auto low = type == BandType::lowShelf;
        detectKind = low ? FilterKind::lowPass : FilterKind::highPass;
        gainKind = low ? FilterKind::lowShelf : FilterKind::highShelf;
        detectQ = floorValue (static_cast<double> (shelfDetectQ), 0.01);
        gainQ = floorValue (static_cast<double> (q * shelfDetectQ), 0.01);
        levelScale = 1.0f;
    }
    else
    {
        // Undoes the band-pass peak gain of Q, so the detection signal has unit gain at the
        // centre; the floored Q keeps a Q of 0 or NaN from scaling by infinity.
        levelScale = static_cast<float> (1.0 / detectQ);
    }

    for (auto* section : {&detectFilterL, &detectFilterR})
    {
        section->kind = detectKind;
        section->freq = sectionFrequency (freq, section->sampleRate);
        section->q = detectQ;
        section->updateCoefficients();
    }

    for (auto* section : {&gainFilterL, &gainFilterR})
    {
        section->kind = gainKind;
        section->freq = sectionFrequency (freq, section->sampleRate);
        section->q = gainQ;
        section->gain = gainFilterGain (gainDb);
        section->updateCoefficients();
    }
}

void DynamicDetector::publishIdle() noexcept
{
    // Runs every sample of every idle band: plain stores, the readers only poll.
    reductionDb.store (0.0f, std::memory_order_relaxed);
    levelDb.store (idleLevelDb, std::memory_order_relaxed);
    ready.store (false, std::memory_order_relaxed);
}

float DynamicDetector::processSample (float main, float other, int channels) noexcept
{
    if (isIdle())
    {
        publishIdle();
        return 0.0f;
    }

    const auto mainFiltered = detectFilterL.process (main);
    const auto otherFiltered = channels == 2 ? detectFilterR.process (other) : 0.0f;
    return processFiltered (mainFiltered, otherFiltered, channels);
}

float DynamicDetector::processFiltered (float mainFiltered, float otherFiltered, int channels) noexcept
{
    auto d = std::abs (mainFiltered * levelScale);

    if (channels == 2)
        d = std::max (d, std::abs (otherFiltered * levelScale));

    const auto envelopeCoef = d > envelope ? attackCoef : releaseCoef;
    envelope = (envelope - d) * envelopeCoef + d;

    auto isReady = true;
    auto target = 0.0f;
    auto level = 0.0f;
    auto haveLevel = false;

    if (!autoMode)
    {
        // The learned threshold is not followed here: the switch to learning restarts it, and
        // its first step sets it outright.

        // Outside the knee the target is known without the level in dB: none below it (or
        // above it, upward), the full range beyond it. The edges keep a margin far wider than
        // the logarithm's rounding, so the knee's own samples still take the exact path.
        if (!active || (!upward && envelope <= belowKneeEnvelope))
        {
            target = upward ? -0.0f : 0.0f;
        }
        else if (envelope >= aboveKneeEnvelope)
        {
            target = upward ? -0.0f : range;
        }
        else
        {
            level = levelOf (envelope);
            haveLevel = true;
            target = gainTarget (level, threshold, true);
        }
    }
    else
    {
        level = levelOf (envelope);
        haveLevel = true;
        const auto learnWindow = static_cast<int32_t> (rate * 0.1);

        if (level > learnFloorDb)
        {
            if (learnCount < learnWindow)
            {
                ++learnCount;
                learnedLevel = std::max (level, learnedLevel);
            }
            else
            {
                learnedLevel = (learnedLevel - level) * autoCoef + level;
            }
        }

        isReady = learnCount >= learnWindow;
        const auto thresholdTarget = clampValue (learnedLevel + (upward ? 2.0f : 1.0f), -84.0f, 6.0f);

        if (!isReady)
            smoothedThreshold = thresholdTarget;
        else
            smoothedThreshold = (smoothedThreshold - thresholdTarget) * thresholdCoef + thresholdTarget;

        target = gainTarget (level, smoothedThreshold, isReady);
    }

    const auto smoothingCoef = std::abs (target) > std::abs (gainDb) ? attackCoef : releaseCoef;
    gainDb = (gainDb - target) * smoothingCoef + target;

    if (--decimationCounter <= 0)
        controlStep (haveLevel ? level : levelOf (envelope), isReady);

    return gainDb;
}

void DynamicDetector::controlStep (float level, bool isReady) noexcept
{
    decimationCounter = decimation;
    updateGainFilters();

    // The editor only polls these.
    reductionDb.store (gainDb, std::memory_order_relaxed);
    levelDb.store (level, std::memory_order_relaxed);
    thresholdDb.store (autoMode ? smoothedThreshold : threshold, std::memory_order_relaxed);
    ready.store (isReady, std::memory_order_relaxed);
}

float DynamicDetector::levelOf (float envelopeValue) noexcept
{
    return velto::decibelLevel (envelopeValue, idleLevelDb);
}

float DynamicDetector::gainTarget (float level, float effectiveThreshold, bool isReady) const noexcept
{
    const auto over = upward ? effectiveThreshold - level : level - effectiveThreshold;
    const auto kneeSlope = autoMode ? 1.0f / 3.0f : manualKneeSlope;

    auto kneeGain = 0.0f;

    if (over >= kneeHalfWidthDb)
        kneeGain = kneeSlope * over;
    else if (over > -kneeHalfWidthDb)
        kneeGain = ((over + kneeHalfWidthDb) * (over + kneeHalfWidthDb)) * (kneeSlope / 12.0f);

    const auto limit = autoMode ? std::min (range * 0.35f, 3.0f) : range;

    // No upward boost below -80 dB, the full boost from -60 dB.
    const auto fade = upward ? clampValue ((level + 80.0f) * 0.05f, 0.0f, 1.0f) : 1.0f;

    auto target = 0.0f;

    if (active && isReady && (!autoMode || level > learnFloorDb))
        target = std::min (kneeGain, limit) * fade;

    return upward ? -target : target;
}

void DynamicDetector::updateKneeEdges() noexcept
{
    const auto envelopeAt = [] (float db) { return std::pow (10.0f, db / 20.0f); };
    const auto fullOver = std::max (kneeHalfWidthDb, range / manualKneeSlope);

    // About 0.01 dB outside the knee on either side. Upward, no gain change above the knee.
    belowKneeEnvelope = envelopeAt (threshold - kneeHalfWidthDb) * 0.999f;
    aboveKneeEnvelope = envelopeAt (threshold + (upward ? kneeHalfWidthDb : fullOver)) * 1.001f;
}

void DynamicDetector::updateGainFilters() noexcept
{
    // The two gain filters share their design, so the right one takes the left one's
    // coefficients instead of a second tangent at every control step.
    // Between redesigns only the gain moves, so the tangent of the frequency is kept.
    if (gainFilterL.freq != tangentFreq || gainFilterL.sampleRate != tangentRate)
    {
        tangentFreq = gainFilterL.freq;
        tangentRate = gainFilterL.sampleRate;
        gainTangent = gainFilterL.prewarpedFrequency();
    }

    gainFilterL.gain = gainFilterGain (gainDb);
    gainFilterL.updateCoefficients (gainTangent);
    gainFilterR.gain = gainFilterL.gain;
    gainFilterR.g = gainFilterL.g;
    gainFilterR.k = gainFilterL.k;
    gainFilterR.a1 = gainFilterL.a1;
}
