#include "engine/EqualiserEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int32_t gridLength = 128;
constexpr float gainFilterThresholdDb = 1.0e-4f;

// Where the detector hears from: the band's own signal, the side-chain, or silence when
// the side-chain was asked for but is not there.
struct DetectorSource
{
    const float* left = nullptr;
    const float* right = nullptr;
    int32_t last = -1;
    int32_t position = 0;
    int32_t factor = 1;

    // Each side-chain sample serves factor oversampled samples; past its end the last repeats.
    int32_t index (int32_t i) const noexcept { return std::clamp ((position + i) / factor, 0, last); }

    float leftAt (int32_t i) const noexcept { return left != nullptr ? left[index (i)] : 0.0f; }
    float rightAt (int32_t i) const noexcept { return right != nullptr ? right[index (i)] : 0.0f; }
};

bool runsGainFilter (const DynamicDetector& detector, float gainDb) noexcept
{
    return detector.active || std::abs (gainDb) >= gainFilterThresholdDb;
}

// One band over one channel, acting on that channel alone (mono blocks and Left/Right).
void processSingle (EqBand& band, float* x, int32_t numSamples, int32_t chain, bool rightSidechain,
                    const DetectorSource& sc, bool external) noexcept
{
    auto& detector = band.detector;
    auto& gainFilter = detector.gainFilterL;

    for (int32_t i = 0; i < numSamples; ++i)
    {
        auto v = x[i];
        const auto heard = external ? (rightSidechain ? sc.rightAt (i) : sc.leftAt (i)) : v;
        const auto g = detector.processSample (heard, 0.0f, 1);

        if (runsGainFilter (detector, g))
            v = gainFilter.process (v);

        x[i] = band.processCascade (chain, v);
    }
}
} // namespace

void EqualiserEngine::processZeroLatency (juce::AudioBuffer<float>& buffer,
                                          const juce::AudioBuffer<float>* sidechain) noexcept
{
    const auto channels = std::min (buffer.getNumChannels(), 2);

    if (channels <= 0 || buffer.getNumSamples() <= 0)
        return;

    juce::dsp::AudioBlock<float> hostBlock (buffer.getArrayOfWritePointers(), static_cast<size_t> (channels),
                                            static_cast<size_t> (buffer.getNumSamples()));
    auto working = hostBlock;
    auto rate = sampleRate;
    auto factor = 1;

    if (oversampler != nullptr)
    {
        working = oversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (hostBlock))
                      .getSubsetChannelBlock (0, static_cast<size_t> (channels));
        rate = 2.0 * sampleRate;
        factor = 2;
    }

    const auto n = static_cast<int32_t> (working.getNumSamples());

    for (int32_t sum = 0; sum < n;)
    {
        if (subBlockPhase == 0)
            for (auto& band : bands)
                band.glide (rate);

        const auto len = std::min (gridLength - subBlockPhase, n - sum);
        auto sub = working.getSubBlock (static_cast<size_t> (sum), static_cast<size_t> (len));
        processBandsOversampled (sub, sidechain, sum, factor);
        processCharacter (sub);
        subBlockPhase = (subBlockPhase + len) % gridLength;
        sum += len;
    }

    if (oversampler != nullptr)
        oversampler->processSamplesDown (hostBlock);
}

void EqualiserEngine::processBandsOversampled (juce::dsp::AudioBlock<float> block,
                                               const juce::AudioBuffer<float>* sidechain, int32_t position,
                                               int32_t factor) noexcept
{
    const auto n = static_cast<int32_t> (block.getNumSamples());
    const auto channels = static_cast<int32_t> (block.getNumChannels());

    if (n <= 0 || channels <= 0)
        return;

    DetectorSource sc;
    sc.position = position;
    sc.factor = std::max (1, factor);

    if (sidechain != nullptr && sidechain->getNumChannels() > 0 && sidechain->getNumSamples() > 0)
    {
        sc.left = sidechain->getReadPointer (0);
        sc.right = sidechain->getReadPointer (sidechain->getNumChannels() >= 2 ? 1 : 0);
        sc.last = sidechain->getNumSamples() - 1;
    }

    auto* left = block.getChannelPointer (0);
    auto* right = channels >= 2 ? block.getChannelPointer (1) : nullptr;

    for (auto& band : bands)
    {
        if (!band.present.load (std::memory_order_relaxed) || !band.enabled.load (std::memory_order_relaxed))
            continue;

        const auto external = band.dynExternal.load (std::memory_order_relaxed);
        auto& detector = band.detector;

        if (right == nullptr)
        {
            processSingle (band, left, n, 0, false, sc, external);
            continue;
        }

        switch (band.placement)
        {
        case BandPlacement::stereo:
            for (int32_t i = 0; i < n; ++i)
            {
                auto l = left[i];
                auto r = right[i];
                const auto g = external ? detector.processSample (sc.leftAt (i), sc.rightAt (i), 2)
                                        : detector.processSample (l, r, 2);

                if (runsGainFilter (detector, g))
                {
                    l = detector.gainFilterL.process (l);
                    r = detector.gainFilterR.process (r);
                }

                left[i] = band.processCascade (0, l);
                right[i] = band.processCascade (1, r);
            }
            break;

        case BandPlacement::left:
            processSingle (band, left, n, 0, false, sc, external);
            break;

        case BandPlacement::right:
            processSingle (band, right, n, 1, true, sc, external);
            break;

        case BandPlacement::mid:
            for (int32_t i = 0; i < n; ++i)
            {
                auto m = (left[i] + right[i]) * 0.5f;
                const auto s = (left[i] - right[i]) * 0.5f;
                const auto heard = external ? (sc.leftAt (i) + sc.rightAt (i)) * 0.5f : m;
                const auto g = detector.processSample (heard, 0.0f, 1);

                if (runsGainFilter (detector, g))
                    m = detector.gainFilterL.process (m);

                m = band.processCascade (0, m);
                left[i] = m + s;
                right[i] = m - s;
            }
            break;

        case BandPlacement::side:
            for (int32_t i = 0; i < n; ++i)
            {
                const auto m = (left[i] + right[i]) * 0.5f;
                auto s = (left[i] - right[i]) * 0.5f;
                const auto heard = external ? (sc.leftAt (i) - sc.rightAt (i)) * 0.5f : s;
                const auto g = detector.processSample (heard, 0.0f, 1);

                if (runsGainFilter (detector, g))
                    s = detector.gainFilterL.process (s);

                s = band.processCascade (1, s);
                left[i] = m + s;
                right[i] = m - s;
            }
            break;
        }
    }
}
