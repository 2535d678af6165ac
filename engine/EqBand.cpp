/*
 * Carries one band's settings into two channels of running filter sections and into magnitude
 * figures computed from analog specs. Values move in stages: setParameters stores them and
 * compares them with the applied set, updateCoefficients turns them into targets and refreshes
 * that set, and glide walks the main and extra sections towards the targets. Only the first design
 * after prepare lands at once; later ones need repeated glide calls to arrive. The magnitude
 * functions build their specs from settings or targets, so they show where a glide will end, not
 * where the filters stand.
 */
#include "engine/EqBand.h"

#include <algorithm>
#include <cmath>

using velto::floorValue;

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// Keeps a section's prewarp meaningful: at least 1 Hz, at most 0.49 times its rate.
double sectionFrequency (double freq, double sampleRate) noexcept
{
    // Written as a negated comparison so that a NaN frequency also ends up at 1 Hz.
    if (!(freq >= 1.0))
        return 1.0;

    return std::min (0.49 * sampleRate, freq);
}

// At -60 dB or below a band cuts fully.
double sectionGain (double gainDb) noexcept
{
    const auto narrowedDb = static_cast<float> (gainDb);
    // For example, 6 dB gives 10^0.3, about 1.995. A NaN fails the comparison and yields 0.
    return narrowedDb > -60.0f ? static_cast<double> (std::pow (10.0f, 0.05f * narrowedDb)) : 0.0;
}

// Leaves the section's signal memory alone, so glide can redesign a section between samples. The
// coefficients are recomputed last, once all their inputs are in place.
void designMainSection (SvfSection& section, const FilterSpec& spec, double sampleRate) noexcept
{
    section.sampleRate = sampleRate;
    section.kind = spec.kind;
    section.freq = sectionFrequency (spec.freq, sampleRate);
    section.q = floorValue (spec.q, 0.01);
    section.gain = sectionGain (spec.gainDb);
    section.updateCoefficients();
}

int extraCount (const FilterSpec& spec) noexcept
{
    // The spec's count bounds loops over fixed arrays, so it is clamped to their size here.
    return std::clamp (static_cast<int> (spec.numExtra), 0, FilterSpec::maxExtra);
}

// Cascaded sections multiply their magnitudes, which is a sum in dB. The extra sections share the
// main frequency and have no gain of their own.
double specMagnitudeDb (const FilterSpec& spec, double freqHz) noexcept
{
    auto db = analogMagnitudeDb (spec.kind, spec.freq, spec.q, spec.gainDb, freqHz);

    for (int i = 0; i < extraCount (spec); ++i)
    {
        const auto index = static_cast<size_t> (i);
        db += analogMagnitudeDb (spec.extraKinds[index], spec.freq, spec.extraQs[index], 0.0, freqHz);
    }

    return db;
}
} // namespace

EqBand::EqBand() noexcept = default;

void EqBand::prepare (double sampleRate) noexcept
{
    for (auto* section : {&mainL, &mainR})
    {
        section->sampleRate = sampleRate;
        section->updateCoefficients();
    }

    for (auto* cascade : {&extraL, &extraR})
    {
        for (auto& section : cascade->sections)
        {
            section.sampleRate = sampleRate;
            section.updateCoefficients();
        }
    }

    numExtraActive = 0;
    detector.prepare (2.0 * sampleRate);
    reset();
    // Must precede the call below: with the flag still set, the band would glide from its old
    // values instead of starting on the current ones.
    designed = false;
    updateCoefficients (sampleRate);
}

void EqBand::reset() noexcept
{
    mainL.clearState();
    mainR.clearState();
    extraL.clearState();
    extraR.clearState();
    detector.reset();
}

// Frequency, gain, Q, type, slope, placement, enabled and solo are compared with the values last
// applied, so an accepted change keeps returning true until updateCoefficients runs. Measuring
// from the applied value also lets slow drift add up: steps of 0.0004 pass unnoticed twice and
// count on the third, at 0.0012.
bool EqBand::setParameters (BandType newType, bool newEnabled, float newFreq, float newGainDb, float newQ,
                            bool newSolo, int newSlope, int newPlacement, bool newPresent,
                            bool newDynamicActive, float newDynRange, float newDynThreshold, bool newDynAuto,
                            bool newDynUpward, bool newDynExternal) noexcept
{
    constexpr float tolerance = 0.001f;
    auto changed = false;

    const auto differs = [] (float a, float b) { return std::abs (a - b) > tolerance; };

    if (newPresent != present.load (relaxed))
    {
        present.store (newPresent, relaxed);
        changed = true;
    }

    if (static_cast<int32_t> (newType) != appliedType)
    {
        type = newType;
        changed = true;
    }

    if (newEnabled != appliedEnabled)
    {
        enabled.store (newEnabled, relaxed);
        changed = true;
    }

    if (newSolo != appliedSolo)
    {
        solo.store (newSolo, relaxed);
        changed = true;
    }

    if (newSlope != appliedSlope)
    {
        slope = static_cast<BandSlope> (newSlope);
        changed = true;
    }

    if (newPlacement != appliedPlacement)
    {
        placement = static_cast<BandPlacement> (newPlacement);
        changed = true;
    }

    if (differs (newFreq, appliedFreq))
    {
        freq = newFreq;
        changed = true;
    }

    if (differs (newGainDb, appliedGainDb))
    {
        gainDb = newGainDb;
        changed = true;
    }

    if (differs (newQ, appliedQ))
    {
        q = newQ;
        changed = true;
    }

    if (newDynamicActive != dynamicActive)
    {
        dynamicActive = newDynamicActive;
        changed = true;
    }

    if (differs (newDynRange, dynRange))
    {
        dynRange = newDynRange;
        changed = true;
    }

    if (differs (newDynThreshold, dynThreshold))
    {
        dynThreshold = newDynThreshold;
        changed = true;
    }

    // The exchange stores the new value and returns the old one, so a single call both updates and
    // compares.
    if (dynUpward.exchange (newDynUpward) != newDynUpward)
        changed = true;

    if (dynExternal.exchange (newDynExternal) != newDynExternal)
        changed = true;

    // Runs on every call with the raw arguments, so the detector also sees moves below the
    // tolerance. The automatic threshold switch goes only here and does not affect the return
    // value.
    detector.setParameters (newType, newFreq, newQ, newDynamicActive && newEnabled && newPresent, newDynRange,
                            newDynThreshold, newDynAuto, newDynUpward);

    return changed;
}

void EqBand::updateCoefficients (double sampleRate) noexcept
{
    const auto spec = makeFilterSpec (type, freq, gainDb, q, static_cast<int> (slope));
    const auto wasDesigned = designed;

    // On a band designed before, this keeps the present design but recomputes it for the given
    // rate; the new values come in with the next glide step.
    for (auto* section : {&mainL, &mainR})
    {
        section->sampleRate = sampleRate;
        section->updateCoefficients();
    }

    if (!wasDesigned)
    {
        designMainSection (mainL, spec, sampleRate);
        designMainSection (mainR, spec, sampleRate);
        gliding = false;
    }
    else
    {
        gliding = true;
    }

    designed = true;
    numExtraActive = extraCount (spec);

    // Once designed, the extra sections start from the frequency the main sections stand at
    // and follow the same glide; jumping to the target would make a moved cut click.
    const auto extraFreq = wasDesigned ? static_cast<double> (glideFreq) : spec.freq;

    for (auto* cascade : {&extraL, &extraR})
    {
        for (int i = 0; i < numExtraActive; ++i)
        {
            const auto index = static_cast<size_t> (i);
            auto& section = cascade->sections[index];
            section.sampleRate = sampleRate;
            section.kind = spec.extraKinds[index];
            section.freq = sectionFrequency (extraFreq, sampleRate);
            section.q = floorValue (spec.extraQs[index], 0.01);
            // Unity, because the band's gain is carried by the main section alone.
            section.gain = 1.0;
            section.updateCoefficients();
        }
    }

    targetFreq = freq;
    targetGainDb = gainDb;
    targetQ = q;

    // Otherwise the glide values stay where they are, so a change during a glide continues from
    // the current position.
    if (!wasDesigned)
    {
        glideFreq = freq;
        glideGainDb = gainDb;
        glideQ = q;
    }

    // The baseline for the next setParameters comparison.
    appliedFreq = freq;
    appliedGainDb = gainDb;
    appliedQ = q;
    appliedType = static_cast<int32_t> (type);
    appliedEnabled = enabled.load (relaxed);
    appliedSolo = solo.load (relaxed);
    appliedSlope = static_cast<int32_t> (slope);
    appliedPlacement = static_cast<int32_t> (placement);
}

void EqBand::glide (double sampleRate) noexcept
{
    if (!gliding)
        return;

    // A 15 ms time constant over steps of 128 samples.
    const auto a = std::exp (static_cast<float> (128.0 / (sampleRate * -0.015)));
    // At 96 kHz b is about 0.085, so a move from 1000 to 2000 Hz reaches about 1085 Hz after one
    // step and 1163 Hz after two.
    const auto b = 1.0f - a;

    glideFreq += (targetFreq - glideFreq) * b;
    glideGainDb += (targetGainDb - glideGainDb) * b;
    glideQ += (targetQ - glideQ) * b;

    const auto spec = makeFilterSpec (type, glideFreq, glideGainDb, glideQ, static_cast<int> (slope));

    designMainSection (mainL, spec, sampleRate);
    designMainSection (mainR, spec, sampleRate);

    // Only the frequency follows here; kind, Q and the number of sections were set by
    // updateCoefficients.
    for (auto* cascade : {&extraL, &extraR})
    {
        for (int i = 0; i < numExtraActive; ++i)
        {
            auto& section = cascade->sections[static_cast<size_t> (i)];
            section.freq = sectionFrequency (spec.freq, section.sampleRate);
            section.updateCoefficients();
        }
    }

    // An exponential approach only closes in on its target, so the glide ends once all three
    // values are near enough. The sections keep the design just made; only the stored values snap.
    if (std::abs (targetFreq - glideFreq) < 0.01f && std::abs (targetGainDb - glideGainDb) < 0.001f &&
        std::abs (targetQ - glideQ) < 0.001f)
    {
        glideFreq = targetFreq;
        glideGainDb = targetGainDb;
        glideQ = targetQ;
        gliding = false;
    }
}

double EqBand::magnitudeAt (double freqHz, double sampleRate) noexcept
{
    // The cache type starts at -1, which forces a design on the first call. Later calls at other
    // frequencies reuse it, so drawing a curve builds the spec once.
    const auto cacheValid =
        static_cast<int32_t> (type) == cacheType && static_cast<int32_t> (slope) == cacheSlope &&
        std::abs (cacheFreq - freq) < 1.0e-6f && std::abs (cacheGainDb - gainDb) < 1.0e-6f &&
        std::abs (cacheQ - q) < 1.0e-6f && std::abs (cacheSampleRate - sampleRate) < 1.0e-9;

    if (!cacheValid)
    {
        displaySpec = makeFilterSpec (type, freq, gainDb, q, static_cast<int> (slope));
        cacheType = static_cast<int32_t> (type);
        cacheSlope = static_cast<int32_t> (slope);
        cacheFreq = freq;
        cacheGainDb = gainDb;
        cacheQ = q;
        cacheSampleRate = sampleRate;
    }

    return specMagnitudeDb (displaySpec, freqHz);
}

// Targets change only in updateCoefficients, so a newly set frequency, gain or Q does not show
// before that call.
double EqBand::currentMagnitudeDb (double freqHz) const noexcept
{
    return specMagnitudeDb (
        makeFilterSpec (type, targetFreq, targetGainDb, targetQ, static_cast<int> (slope)), freqHz);
}

// Call this before responseMagnitudeSquared, and again when the targets, type or slope change.
// Slot 0 holds the main section and extra section i sits in slot i + 1.
void EqBand::updateResponseModel() noexcept
{
    responseSpec = makeFilterSpec (type, targetFreq, targetGainDb, targetQ, static_cast<int> (slope));
    responseModel[0].set (responseSpec.kind, responseSpec.freq, responseSpec.q, responseSpec.gainDb);

    for (int i = 0; i < extraCount (responseSpec); ++i)
    {
        const auto index = static_cast<size_t> (i);
        responseModel[index + 1].set (responseSpec.extraKinds[index], responseSpec.freq,
                                      responseSpec.extraQs[index], 0.0);
    }
}

// Takes the frequency already squared: 1 kHz is passed as 1000000. Squared magnitudes multiply, so
// two sections at 0.5 give 0.25, about -6 dB, with no logarithm per section.
double EqBand::responseMagnitudeSquared (double freqSquared) const noexcept
{
    auto result = responseModel[0].magnitudeSquared (freqSquared);

    for (int i = 0; i < extraCount (responseSpec); ++i)
        result *= responseModel[static_cast<size_t> (i) + 1].magnitudeSquared (freqSquared);

    return result;
}
