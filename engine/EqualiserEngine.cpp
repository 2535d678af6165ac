#include "engine/EqualiserEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
constexpr float meterFloorDb = -100.0f;

float toMeterDb (float peak) noexcept
{
    return peak > 0.0f ? std::max (20.0f * std::log10 (peak), meterFloorDb) : meterFloorDb;
}

// Longer than the longest linear-phase latency at fs plus a block, as a power of two.
int dryDelayCapacity (double fs, int blockSize) noexcept
{
    auto halvings = 0;

    for (auto rate = fs; rate > 375.0 && halvings < 10; rate *= 0.5)
        ++halvings;

    auto x = static_cast<uint32_t> (blockSize + 929 + (4254 << halvings));

    for (uint32_t shift = 1; shift < 32; shift <<= 1)
        x |= x >> shift;

    return static_cast<int> (x + 1);
}

// A view of the first channels and a sample range of a buffer, without allocating.
juce::AudioBuffer<float> viewOf (juce::AudioBuffer<float>& buffer, int channels, int start,
                                 int length) noexcept
{
    return {buffer.getArrayOfWritePointers(), channels, start, length};
}
} // namespace

EqualiserEngine::EqualiserEngine()
{
    for (size_t k = 0; k < bands.size(); ++k)
    {
        bands[k].type = static_cast<BandType> (velto::defaultBandTypes[k]);
        bands[k].freq = velto::defaultBandFrequencies[k];
    }

    for (auto& reduction : bandReductionDb)
        reduction.store (0.0f, relaxed);
}

void EqualiserEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto fs = spec.sampleRate;
    const auto blockSize = static_cast<int> (spec.maximumBlockSize);
    const auto channels = static_cast<int> (spec.numChannels);

    // It populates what is rebuilt here.
    linearPhasePages.stop();

    sampleRate = fs;
    autoGainDirty = true;
    preparedBlockSize = blockSize;
    preparedChannels = channels;

    dryBuffer.setSize (channels, blockSize);
    auditionBuffer.setSize (channels, blockSize);
    dryBuffer.clear();
    auditionBuffer.clear();

    // Zeros that are never written: only the part of the ring a delay uses becomes resident.
    const auto capacity = dryDelayCapacity (fs, blockSize);
    dryDelay.setSize (0, 0);
    const auto dryChannels = std::clamp (channels, 0, 2);
    dryDelayStorage.resize (static_cast<size_t> (dryChannels) * static_cast<size_t> (capacity));
    float* dryDelayChannels[2]{};

    for (int ch = 0; ch < dryChannels; ++ch)
    {
        const auto start = static_cast<size_t> (ch) * static_cast<size_t> (capacity);
        dryDelayChannels[ch] = dryDelayStorage.data() + start;
        // Every switch restarts the ring at its first sample: resident now, not on the audio thread.
        dryDelayStorage.touch (start, start + 1);
    }

    dryDelay.setDataToReferTo (dryDelayChannels, dryChannels, capacity);
    dryDelayLength = 0;
    dryDelayWritePos = 0;
    dryDelayFilled = 0;

    for (auto& band : bands)
    {
        band.prepare (fs);
        band.updateCoefficients (2.0 * fs);
    }

    subBlockPhase = 0;

    for (auto& channelFilters : auditionFilters)
        for (auto& filter : channelFilters)
            filter.reset();

    prepared = true;

    prepareLinearPhase (spec);
    firRebuildPending = true;
    firHoldoff = 0;
    firChunkPhase = 0;

    analyser.prepare (fs);

    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        static_cast<size_t> (channels), 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true,
        true);
    oversampler->initProcessing (static_cast<size_t> (blockSize));
    oversamplerLatency = static_cast<int32_t> (std::lround (oversampler->getLatencyInSamples()));
    latencySamples = oversamplerLatency;

    bypassMix.reset (static_cast<int> (std::floor (fs * 0.02)));
    bypassMix.setCurrentAndTargetValue (globalBypass.load (relaxed) ? 1.0f : 0.0f);
    autoGainSmoothed.reset (static_cast<int> (std::floor (fs * 0.08)));
    autoGainSmoothed.setCurrentAndTargetValue (1.0f);

    for (auto& reduction : bandReductionDb)
        reduction.store (0.0f, relaxed);

    for (auto* mix : {&tubeMix, &discreteMix})
    {
        mix->reset (static_cast<int> (std::floor (2.0 * fs * 0.03)));
        mix->setCurrentAndTargetValue (0.0f);
    }

    for (auto* state : {tubeHarmonicPrev, discreteHarmonicPrev, tubeBlocked, discreteBlocked})
        std::fill (state, state + 2, 0.0f);

    linearPhasePages.start();

    if (eqMode == 1)
    {
        latencySamples = getLinearPhaseLatency();
        retimeDetectors (fs);
    }

    for (auto& reduction : bandReductionDb)
        reduction.store (0.0f, relaxed);
}

void EqualiserEngine::prefetchCurrentMode()
{
    // Zero-latency mode writes none of the linear-phase buffers: what is left of a prefetch
    // for linear phase is dropped.
    linearPhasePages.request (chosenEqMode.load (relaxed) == 1 ? linearPhaseQuality.load (relaxed) : -1);
}

void EqualiserEngine::process (juce::AudioBuffer<float>& buffer,
                               const juce::AudioBuffer<float>* sidechain) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto channels = std::min ({buffer.getNumChannels(), preparedChannels, 2});

    // Every buffer of the path is sized by prepare: nothing can run before it, nor after a
    // preparation for empty blocks (the pieces below would never advance).
    if (n <= 0 || buffer.getNumChannels() <= 0 || !prepared || channels <= 0 || preparedBlockSize <= 0)
        return;

    if (n <= preparedBlockSize && channels == buffer.getNumChannels())
    {
        processPrepared (buffer, sidechain);
        return;
    }

    // A longer block runs as pieces of the prepared size; channels beyond the prepared
    // count are left as they are.
    const auto scSamples = sidechain != nullptr ? sidechain->getNumSamples() : 0;
    const auto scChannels = sidechain != nullptr ? sidechain->getNumChannels() : 0;

    for (int start = 0; start < n; start += preparedBlockSize)
    {
        const auto length = std::min (preparedBlockSize, n - start);
        auto piece = viewOf (buffer, channels, start, length);

        if (scSamples > 0 && scChannels > 0)
        {
            // Positions past the side-chain's end repeat its last sample.
            const auto scStart = std::min (start, scSamples - 1);
            const auto scLength = std::max (1, std::min (length, scSamples - scStart));
            const juce::AudioBuffer<float> scPiece (
                const_cast<float* const*> (sidechain->getArrayOfReadPointers()), scChannels, scStart,
                scLength);
            processPrepared (piece, &scPiece);
        }
        else
        {
            processPrepared (piece, nullptr);
        }
    }
}

void EqualiserEngine::processPrepared (juce::AudioBuffer<float>& buffer,
                                       const juce::AudioBuffer<float>* sidechain) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto channels = buffer.getNumChannels();

    if (channels >= 2)
    {
        buffer.applyGain (0, 0, n, inputGain[0]);
        buffer.applyGain (1, 0, n, inputGain[1]);
    }
    else
    {
        buffer.applyGain (0, 0, n, inputGain[0]);
    }

    // Before anything keeps it: one NaN or infinity in a recursive state would stay there.
    silenceNonFinite (buffer, channels, n);

    const auto bypassed = globalBypass.load (relaxed);
    bypassMix.setTargetValue (bypassed ? 1.0f : 0.0f);

    for (int ch = 0; ch < channels; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

    // The dry copy waits as long as the processed path, so that the bypass fade does not
    // comb and a bypassed output keeps the latency the host was told.
    delayDryCopy (channels, n, eqMode == 1 ? getLinearPhaseLatency() : oversamplerLatency);

    if (!bypassMix.isSmoothing() && bypassMix.getCurrentValue() >= 0.999f)
    {
        if (eqMode == 1)
            processLinearPhase (buffer, sidechain);
        else
            processZeroLatency (buffer, sidechain);

        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, dryBuffer, ch, 0, n);

        bypassMix.skip (n);
    }
    else
    {
        if (eqMode == 1)
        {
            processLinearPhase (buffer, sidechain);
            processCharacter (juce::dsp::AudioBlock<float> (buffer));
        }
        else
        {
            processZeroLatency (buffer, sidechain);
        }

        if (isAuditionActive())
            processAudition (buffer, sampleRate);

        if (bypassMix.isSmoothing() || bypassMix.getCurrentValue() > 0.001f)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto m = bypassMix.getNextValue();

                for (int ch = 0; ch < channels; ++ch)
                {
                    const auto processed = buffer.getSample (ch, i);
                    buffer.setSample (ch, i, m * dryBuffer.getSample (ch, i) + (1.0f - m) * processed);
                }
            }
        }
        else
        {
            bypassMix.skip (n);
        }
    }

    auto makeUp = 1.0f;

    if (autoGainEnabled && !bypassed)
    {
        if (autoGainDirty)
        {
            const auto db = computeAutoGainDb();
            autoGainLinear = db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f;
            autoGainDirty = false;
        }

        makeUp = autoGainLinear;
    }

    autoGainSmoothed.setTargetValue (makeUp);
    autoGainSmoothed.applyGain (buffer, n);

    if (channels >= 2)
    {
        buffer.applyGain (0, 0, n, outputGain[0]);
        buffer.applyGain (1, 0, n, outputGain[1]);
    }
    else
    {
        buffer.applyGain (0, 0, n, outputGain[0]);
    }

    publishMeters (buffer);
    publishReductions (bypassed || isAuditionActive());
    processedBlocks.fetch_add (1);
    // Only the block's own channels and samples of the dry copy: a mono block in a stereo
    // engine leaves the second channel stale.
    analyser.pushSamples (viewOf (dryBuffer, channels, 0, n), buffer);
}

bool EqualiserEngine::silenceNonFinite (juce::AudioBuffer<float>& buffer, int channels,
                                        int numSamples) noexcept
{
    auto found = false;

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);

        // An exponent of all ones is an infinity or a NaN, and only then does adding one to
        // the exponent carry into the sign bit. Plain integer arithmetic vectorises on any
        // x86-64, so a clean block costs one pass of adds and ors.
        uint32_t carries = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            carries |= (bits & 0x7fffffffu) + 0x00800000u;
        }

        if ((carries & 0x80000000u) == 0)
            continue;

        auto* x = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
            if (!std::isfinite (x[i]))
                x[i] = 0.0f;

        found = true;
    }

    return found;
}

void EqualiserEngine::delayDryCopy (int32_t numChannels, int32_t numSamples, int32_t delay) noexcept
{
    const auto capacity = dryDelay.getNumSamples();

    if (capacity <= 0)
        return;

    const auto d = juce::jlimit (0, capacity - 1, delay);
    // One slot more than the delay: each sample is read back just before its slot is reused.
    const auto length = d + 1;

    // The delay only changes where the ring is emptied anyway (mode and quality switches).
    if (length != dryDelayLength)
    {
        dryDelayLength = length;
        dryDelayWritePos = 0;
        dryDelayFilled = 0;
    }

    const auto filled = dryDelayFilled;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* ring = dryDelay.getWritePointer (ch);
        auto* dry = dryBuffer.getWritePointer (ch);
        auto p = dryDelayWritePos;

        for (int j = 0; j < numSamples; ++j)
        {
            ring[p] = dry[j];
            const auto read = p >= d ? p - d : p - d + length;
            dry[j] = filled + j >= d ? ring[read] : 0.0f;
            p = p + 1 == length ? 0 : p + 1;
        }
    }

    dryDelayWritePos = static_cast<int32_t> ((dryDelayWritePos + numSamples) % length);
    dryDelayFilled = std::min (length, filled + numSamples);
}

void EqualiserEngine::publishMeters (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto left = toMeterDb (buffer.getMagnitude (0, 0, n));
    outputPeakDb[0].store (left, relaxed);
    outputPeakDb[1].store (buffer.getNumChannels() >= 2 ? toMeterDb (buffer.getMagnitude (1, 0, n)) : left,
                           relaxed);
}

void EqualiserEngine::publishReductions (bool silent) noexcept
{
    for (size_t k = 0; k < bands.size(); ++k)
    {
        auto reduction = 0.0f;

        if (!silent)
            reduction = eqMode == 1 ? getLinearPhaseBandReduction (static_cast<int32_t> (k))
                                    : bands[k].detector.reductionDb.load (relaxed);

        bandReductionDb[k].store (reduction, relaxed);
    }
}

void EqualiserEngine::retimeDetectors (double rate) noexcept
{
    for (auto& band : bands)
    {
        const auto present = band.present.load (relaxed);
        const auto enabled = band.enabled.load (relaxed);
        band.detector.prepare (rate);
        band.detector.setParameters (band.type, band.freq, band.q, band.dynamicActive && present && enabled,
                                     band.dynRange, band.dynThreshold, band.detector.autoMode,
                                     band.dynUpward.load (relaxed));
    }
}

void EqualiserEngine::setEqMode (int32_t mode) noexcept
{
    const auto linear = mode == 1 ? 1 : 0;

    if (linear == eqMode)
        return;

    eqMode = linear;
    chosenEqMode.store (linear, relaxed);
    subBlockPhase = 0;
    // Emptied by count, not by clearing: the ring is megabytes and this is the audio thread.
    dryDelayFilled = 0;
    dryDelayWritePos = 0;

    retimeDetectors (linear == 1 ? sampleRate : 2.0 * sampleRate);

    if (linear == 1)
    {
        resetSingleRateEngine();

        for (int32_t q = 0; q < static_cast<int32_t> (multirateEngines.size()); ++q)
            resetMultirateEngine (q);

        firRebuildPending = true;
        firHoldoff = 0;
        firChunkPhase = 0;
        latencySamples = getLinearPhaseLatency();
    }
    else
    {
        for (auto& band : bands)
            band.reset();

        latencySamples = oversamplerLatency;

        if (oversampler != nullptr)
            oversampler->reset();
    }
}

void EqualiserEngine::setLinearPhaseQuality (int32_t quality) noexcept
{
    const auto q = juce::jlimit (0, 2, quality);

    if (q == linearPhaseQuality.load (relaxed))
        return;

    linearPhaseQuality.store (q, relaxed);
    resetSingleRateEngine();
    resetMultirateEngine (q);

    // In zero-latency mode the ring holds the oversampler's delay, which a quality change
    // leaves as it is: clearing it would drop that much of the bypassed or auditioned signal.
    if (eqMode == 1)
    {
        dryDelayFilled = 0;
        dryDelayWritePos = 0;
    }

    firHoldoff = 0;
    firChunkPhase = 0;
    firRebuildPending = true;

    // The latencies are known once prepared.
    if (eqMode == 1 && prepared)
        latencySamples = getLinearPhaseLatency();
}

bool EqualiserEngine::isAuditionActive() const noexcept
{
    const auto a = auditionBand.load (relaxed);

    if (a >= 0 && a < velto::numBands && bands[static_cast<size_t> (a)].present.load (relaxed))
        return true;

    return std::any_of (bands.begin(), bands.end(),
                        [] (const EqBand& band) {
                            return band.present.load (relaxed) && band.enabled.load (relaxed) &&
                                   band.solo.load (relaxed);
                        });
}

void EqualiserEngine::reset()
{
    subBlockPhase = 0;
    dryBuffer.clear();
    auditionBuffer.clear();
    // Emptied by count: clearing would make the whole ring resident.
    dryDelayWritePos = 0;
    dryDelayFilled = 0;

    for (auto& band : bands)
        band.reset();

    for (auto& channelFilters : auditionFilters)
        for (auto& filter : channelFilters)
            filter.reset();

    // Else the first block after a restart would carry the old audio's tail.
    if (oversampler != nullptr)
        oversampler->reset();

    for (int32_t q = 0; q < static_cast<int32_t> (multirateEngines.size()); ++q)
        resetMultirateEngine (q);

    analyser.resetRequested.store (true);

    firRebuildPending = true;
    firHoldoff = 0;
    firChunkPhase = 0;

    bypassMix.setCurrentAndTargetValue (globalBypass.load (relaxed) ? 1.0f : 0.0f);
    autoGainSmoothed.setCurrentAndTargetValue (1.0f);
}
