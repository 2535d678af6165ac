#include "engine/EqualiserEngine.h"
#include "engine/SectionRegisters.h"
#include "engine/SidechainChannels.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int32_t gridLength = 128;
constexpr float gainFilterThresholdDb = 1.0e-4f;

using velto::DetectorSource;

// True when no band changes its sections at a grid boundary (none glides; a dynamic band's
// detector redesigns its gain filters at its own control steps, not there) and every band has
// a placement the vector pipeline takes: cells in a row then give the same samples as one run,
// and the pipeline fills and drains once for all of them instead of once per cell.
bool bandsHoldStill (const std::array<EqBand, velto::numBands>& bands) noexcept
{
    for (const auto& band : bands)
    {
        if (!band.present.load (std::memory_order_relaxed) || !band.enabled.load (std::memory_order_relaxed))
            continue;

        const auto placement = band.placement;

        if (band.gliding || (placement != BandPlacement::stereo && placement != BandPlacement::left &&
                             placement != BandPlacement::right))
            return false;
    }

    return true;
}

bool runsGainFilter (const DynamicDetector& detector, float gainDb) noexcept
{
    return detector.active || std::abs (gainDb) >= gainFilterThresholdDb;
}

// One band over a sub-block, sample by sample through the sections' own process(): the
// path for chain shapes that have no register form. Without the dynamic path the detector
// is idle for the whole sub-block (nothing inside it can wake it), so only the static chain
// runs per sample.
template <bool dynamicPath>
void processBandPerSample (EqBand& band, float* left, float* right, int32_t n, const DetectorSource& sc,
                           bool external) noexcept
{
    auto& detector = band.detector;

    // Detector, then dynamic gain filter, on one signal; the second detector input is 0.
    const auto dynamics = [&] (float v, float heard, int32_t i) noexcept
    {
        if constexpr (dynamicPath)
        {
            const auto g = detector.processSample (heard, 0.0f, 1);

            if (runsGainFilter (detector, g))
                return detector.gainFilterL.process (v);
        }

        juce::ignoreUnused (heard, i);
        return v;
    };

    // Left-like: one channel through the chain, the other left as it is.
    const auto single = [&] (float* x, int32_t chain, bool rightSidechain) noexcept
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const auto v = x[i];
            const auto heard = external ? (rightSidechain ? sc.rightAt (i) : sc.leftAt (i)) : v;
            x[i] = band.processCascade (chain, dynamics (v, heard, i));
        }
    };

    if (right == nullptr)
    {
        single (left, 0, false);
        return;
    }

    switch (band.placement)
    {
    case BandPlacement::stereo:
        for (int32_t i = 0; i < n; ++i)
        {
            auto l = left[i];
            auto r = right[i];

            if constexpr (dynamicPath)
            {
                const auto g = external ? detector.processSample (sc.leftAt (i), sc.rightAt (i), 2)
                                        : detector.processSample (l, r, 2);

                if (runsGainFilter (detector, g))
                {
                    l = detector.gainFilterL.process (l);
                    r = detector.gainFilterR.process (r);
                }
            }

            left[i] = band.processCascade (0, l);
            right[i] = band.processCascade (1, r);
        }
        break;

    case BandPlacement::left:
        single (left, 0, false);
        break;

    case BandPlacement::right:
        single (right, 1, true);
        break;

    case BandPlacement::mid:
        for (int32_t i = 0; i < n; ++i)
        {
            const auto m = (left[i] + right[i]) * 0.5f;
            const auto s = (left[i] - right[i]) * 0.5f;
            const auto heard = external ? (sc.leftAt (i) + sc.rightAt (i)) * 0.5f : m;
            const auto processed = band.processCascade (0, dynamics (m, heard, i));
            left[i] = processed + s;
            right[i] = processed - s;
        }
        break;

    case BandPlacement::side:
        for (int32_t i = 0; i < n; ++i)
        {
            const auto m = (left[i] + right[i]) * 0.5f;
            const auto s = (left[i] - right[i]) * 0.5f;
            const auto heard = external ? (sc.leftAt (i) - sc.rightAt (i)) * 0.5f : s;
            const auto processed = band.processCascade (1, dynamics (s, heard, i));
            left[i] = m + processed;
            right[i] = m - processed;
        }
        break;
    }
}

// What the detector did over a sub-block: whether the dynamic gain filter runs at each
// sample, and the gain filters' coefficients from each control step on.
struct DetectorTrace
{
    struct Segment
    {
        int32_t start;
        SectionRegisters left;
        SectionRegisters right;
    };

    // Not cleared: only the first numSegments entries and the first n flags are written and read.
    std::array<bool, gridLength> runsGain;
    std::array<Segment, gridLength> segments;
    int32_t numSegments = 0;
};

// The detector's pass over the band's input (or the side-chain). It reads only the input
// and changes only its own state and the gain filters' coefficients, so it can run ahead
// of the filtering without changing a single result.
void traceDetector (EqBand& band, const float* left, const float* right, int32_t n, const DetectorSource& sc,
                    bool external, DetectorTrace& trace) noexcept
{
    auto& detector = band.detector;
    const auto placement = right == nullptr ? BandPlacement::left : band.placement;
    trace.numSegments = 0;
    auto lastGain = 0.0;

    for (int32_t i = 0; i < n; ++i)
    {
        auto g = 0.0f;

        switch (placement)
        {
        case BandPlacement::stereo:
            g = external ? detector.processSample (sc.leftAt (i), sc.rightAt (i), 2)
                         : detector.processSample (left[i], right[i], 2);
            break;
        case BandPlacement::left:
            g = detector.processSample (external ? sc.leftAt (i) : left[i], 0.0f, 1);
            break;
        case BandPlacement::right:
            g = detector.processSample (external ? sc.rightAt (i) : right[i], 0.0f, 1);
            break;
        case BandPlacement::mid:
            g = detector.processSample (
                external ? (sc.leftAt (i) + sc.rightAt (i)) * 0.5f : (left[i] + right[i]) * 0.5f, 0.0f, 1);
            break;
        case BandPlacement::side:
            g = detector.processSample (
                external ? (sc.leftAt (i) - sc.rightAt (i)) * 0.5f : (left[i] - right[i]) * 0.5f, 0.0f, 1);
            break;
        }

        trace.runsGain[static_cast<size_t> (i)] = runsGainFilter (detector, g);

        if (i == 0 || detector.gainFilterL.gain != lastGain)
        {
            auto& segment = trace.segments[static_cast<size_t> (trace.numSegments++)];
            segment.start = i;
            segment.left.loadCoefficients (detector.gainFilterL);
            segment.right.loadCoefficients (detector.gainFilterR);
            lastGain = detector.gainFilterL.gain;
        }
    }
}

// One band over a sub-block with its chains (and, on the dynamic path, its gain filters) in
// registers. The dynamic path follows a trace made by traceDetector.
template <typename Chain, bool dynamicPath>
void processBandInRegisters (EqBand& band, float* left, float* right, int32_t n,
                             const DetectorTrace* trace) noexcept
{
    constexpr auto gainKind = Chain::kind;
    auto& detector = band.detector;
    Chain chainL, chainR;
    SectionRegisters gainL, gainR;
    chainL.load (band, 0);
    chainR.load (band, 1);
    gainL.load (detector.gainFilterL);
    gainR.load (detector.gainFilterR);
    int32_t nextSegment = 0;

    // Moves to the gain filters' coefficients of sample i; true when the filter runs there.
    const auto gainRuns = [&] (int32_t i) noexcept
    {
        if constexpr (dynamicPath)
        {
            if (nextSegment < trace->numSegments &&
                trace->segments[static_cast<size_t> (nextSegment)].start == i)
            {
                gainL.takeCoefficients (trace->segments[static_cast<size_t> (nextSegment)].left);
                gainR.takeCoefficients (trace->segments[static_cast<size_t> (nextSegment)].right);
                ++nextSegment;
            }

            return trace->runsGain[static_cast<size_t> (i)];
        }
        else
        {
            juce::ignoreUnused (i);
            return false;
        }
    };

    const auto single = [&] (float* x, Chain& chain) noexcept
    {
        for (int32_t i = 0; i < n; ++i)
        {
            auto v = x[i];

            if (gainRuns (i))
                v = gainL.template process<gainKind> (v);

            x[i] = chain.process (v);
        }
    };

    if (right == nullptr)
    {
        single (left, chainL);
    }
    else
    {
        switch (band.placement)
        {
        case BandPlacement::stereo:
        {
            using Pair = StereoSectionRegisters::Pair;
            typename Chain::Stereo chain;
            StereoSectionRegisters gain;
            chain.load (band);
            gain.load (detector.gainFilterL, detector.gainFilterR);

            for (int32_t i = 0; i < n; ++i)
            {
                auto v = Pair{static_cast<double> (left[i]), static_cast<double> (right[i])};

                if constexpr (dynamicPath)
                {
                    if (nextSegment < trace->numSegments &&
                        trace->segments[static_cast<size_t> (nextSegment)].start == i)
                    {
                        const auto& segment = trace->segments[static_cast<size_t> (nextSegment++)];
                        gain.takeCoefficients (segment.left, segment.right);
                    }

                    if (trace->runsGain[static_cast<size_t> (i)])
                        v = gain.template process<gainKind> (v);
                }

                v = chain.process (v);
                left[i] = static_cast<float> (v[0]);
                right[i] = static_cast<float> (v[1]);
            }

            chain.store (band);

            if constexpr (dynamicPath)
                gain.store (detector.gainFilterL, detector.gainFilterR);

            return;
        }

        case BandPlacement::left:
            single (left, chainL);
            break;

        case BandPlacement::right:
            single (right, chainR);
            break;

        case BandPlacement::mid:
            for (int32_t i = 0; i < n; ++i)
            {
                auto m = (left[i] + right[i]) * 0.5f;
                const auto s = (left[i] - right[i]) * 0.5f;

                if (gainRuns (i))
                    m = gainL.template process<gainKind> (m);

                m = chainL.process (m);
                left[i] = m + s;
                right[i] = m - s;
            }
            break;

        case BandPlacement::side:
            for (int32_t i = 0; i < n; ++i)
            {
                const auto m = (left[i] + right[i]) * 0.5f;
                auto s = (left[i] - right[i]) * 0.5f;

                if (gainRuns (i))
                    s = gainL.template process<gainKind> (s);

                s = chainR.process (s);
                left[i] = m + s;
                right[i] = m - s;
            }
            break;
        }
    }

    chainL.store (band, 0);
    chainR.store (band, 1);

    if constexpr (dynamicPath)
    {
        gainL.store (detector.gainFilterL);
        gainR.store (detector.gainFilterR);
    }
}

// A dynamic band whose gain filters share its main section's kind and that has no extra
// sections: the shapes a dynamic bell or shelf has outside a type change. Every shape
// accepted here must also be one withChainRegisters takes, as the detector has run by then.
bool hasDynamicRegisterForm (const EqBand& band) noexcept
{
    const auto kind = band.mainL.kind;
    return band.numExtraActive == 0 && band.mainR.kind == kind && band.detector.gainFilterL.kind == kind &&
           band.detector.gainFilterR.kind == kind &&
           (kind == FilterKind::bell || kind == FilterKind::lowShelf || kind == FilterKind::highShelf);
}

void processBand (EqBand& band, float* left, float* right, int32_t n, const DetectorSource& sc,
                  bool external) noexcept
{
    auto& detector = band.detector;

    if (detector.active || std::abs (detector.gainDb) >= gainFilterThresholdDb)
    {
        if (hasDynamicRegisterForm (band))
        {
            DetectorTrace trace;
            traceDetector (band, left, right, n, sc, external, trace);
            withChainRegisters (band, [&]<typename Chain> (Chain)
                                { processBandInRegisters<Chain, true> (band, left, right, n, &trace); });
            return;
        }

        processBandPerSample<true> (band, left, right, n, sc, external);
        return;
    }

    // Publishes the idle values, as every idle step would.
    detector.processSample (0.0f, 0.0f, 1);

    const auto inRegisters =
        withChainRegisters (band, [&]<typename Chain> (Chain)
                            { processBandInRegisters<Chain, false> (band, left, right, n, nullptr); });

    if (!inRegisters)
        processBandPerSample<false> (band, left, right, n, sc, external);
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

        auto len = std::min (gridLength - subBlockPhase, n - sum);

        // Whole cells that follow take the bands in the same run while their glide steps
        // would change nothing (skipping those steps changes nothing either).
        if (useVectorBands && channels == 2 && subBlockPhase + len == gridLength && sum + len < n &&
            bandsHoldStill (bands))
            while (sum + len < n && len + gridLength <= velto::SectionPipeline::maxSamples)
                len += std::min (gridLength, n - sum - len);

        processBandsOversampled (working.getSubBlock (static_cast<size_t> (sum), static_cast<size_t> (len)),
                                 sidechain, sum, factor);

        // The character stage cell by cell as before: its own steps keep their boundaries.
        for (auto done = 0; done < len;)
        {
            const auto cell = std::min (gridLength - subBlockPhase, len - done);
            processCharacter (
                working.getSubBlock (static_cast<size_t> (sum + done), static_cast<size_t> (cell)));
            subBlockPhase = (subBlockPhase + cell) % gridLength;
            done += cell;
        }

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
    sc.sidechain = velto::SidechainChannels (sidechain);
    sc.position = position;
    sc.factor = std::max (1, factor);

    // The detector traces hold one grid cell. A longer block gives the same samples cell by
    // cell, as each band's output at a sample depends only on the samples up to it.
    const auto pipelined = useVectorBands && channels >= 2;
    const auto chunk = pipelined && n > gridLength && bandsHoldStill (bands)
                           ? velto::SectionPipeline::maxSamples
                           : gridLength;

    for (int32_t start = 0; start < n; start += chunk)
    {
        const auto length = std::min (chunk, n - start);
        auto* left = block.getChannelPointer (0) + start;
        auto* right = channels >= 2 ? block.getChannelPointer (1) + start : nullptr;
        sc.position = position + start;

        // Runs of stereo, left and right bands go through the vector pipeline; a band it does
        // not take runs on its own between them.
        if (pipelined)
            sectionPipeline->begin (left, right, length, sc);

        for (auto& band : bands)
        {
            if (!band.present.load (std::memory_order_relaxed) ||
                !band.enabled.load (std::memory_order_relaxed))
                continue;

            if (pipelined)
            {
                if (sectionPipeline->add (band))
                    continue;

                sectionPipeline->flush();
            }

            // A band on its own goes cell by cell, the most its detector trace holds.
            for (int32_t cell = 0; cell < length; cell += gridLength)
            {
                auto cellSource = sc;
                cellSource.position = sc.position + cell;
                processBand (band, left + cell, right != nullptr ? right + cell : nullptr,
                             std::min (gridLength, length - cell), cellSource,
                             band.dynExternal.load (std::memory_order_relaxed));
            }
        }

        if (pipelined)
            sectionPipeline->flush();
    }
}
