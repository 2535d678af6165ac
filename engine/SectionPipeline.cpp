// Compiled once per instruction set by Highway; the processor's best is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/SectionPipeline.cpp"
#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include "engine/EqBand.h"
#include "engine/SectionPipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

HWY_BEFORE_NAMESPACE();

namespace velto
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL

using D = hn::CappedTag<double, 4>;

int32_t PipelineLanes()
{
    return static_cast<int32_t> (hn::Lanes (D()));
}

// Lanes 0 and 1 of a vector hold stage 2j (left, right), lanes 2 and 3 stage 2j + 1. At
// every step a stage takes what the stage before it gave at the previous step, so the lanes
// move up by one stage (half a vector) between steps.
template <bool anyShelf, bool anyPassKind, bool anyConditional>
void runSteps (SectionPipeline& p)
{
    const D d;
    const hn::RebindToUnsigned<D> du;
    const hn::Rebind<float, D> df;
    const hn::Half<D> dh;

    alignas (32) static constexpr uint64_t validity[4][4] = {
        {0, 0, 0, 0}, {~0ull, ~0ull, 0, 0}, {0, 0, ~0ull, ~0ull}, {~0ull, ~0ull, ~0ull, ~0ull}};

    const auto stages = p.numStages;
    const auto n = p.numSamples;
    const auto lastVector = (stages - 1) / 2;
    const auto lastHigh = ((stages - 1) & 1) != 0;

    for (int32_t t = 0; t < n + stages - 1; ++t)
    {
        const auto first = std::max (0, t - n + 1);
        const auto last = std::min (t, stages - 1);

        // Downwards, so each vector still reads the outputs of the step before.
        for (int32_t j = last / 2; j >= first / 2; --j)
        {
            const auto o = 4 * j;
            const auto lowValid = 2 * j >= first;
            const auto highValid = 2 * j + 1 <= last;

            const auto before =
                j == 0 ? hn::LoadDup128 (d, p.input + 2 * std::min (t, n)) : hn::Load (d, p.outputs + o - 4);
            const auto v = hn::ConcatLowerUpper (d, hn::Load (d, p.outputs + o), before);

            const auto s1 = hn::Load (d, p.s1 + o);
            const auto s2 = hn::Load (d, p.s2 + o);
            const auto g = hn::Load (d, p.g + o);
            const auto hp = hn::Mul (hn::Sub (hn::Sub (v, hn::Mul (hn::Load (d, p.gk + o), s1)), s2),
                                     hn::Load (d, p.a1 + o));
            const auto ghp = hn::Mul (g, hp);
            const auto bp = hn::Add (ghp, s1);
            auto s1n = hn::Add (bp, ghp);
            const auto gbp = hn::Mul (g, bp);
            const auto lp = hn::Add (gbp, s2);
            auto s2n = hn::Add (lp, gbp);

            auto y = hn::Add (v, hn::Mul (hn::Load (d, p.bandTerm + o), bp));

            if constexpr (anyShelf)
            {
                const auto low = hn::MaskFromVec (hn::BitCast (d, hn::Load (du, p.lowShelfMask + o)));
                const auto shelf = hn::MaskFromVec (hn::BitCast (d, hn::Load (du, p.shelfMask + o)));
                const auto shelved =
                    hn::Add (y, hn::Mul (hn::Load (d, p.gainTerm + o), hn::IfThenElse (low, lp, hp)));
                y = hn::IfThenElse (shelf, shelved, y);
            }

            if constexpr (anyPassKind)
            {
                y = hn::IfThenElse (hn::MaskFromVec (hn::BitCast (d, hn::Load (du, p.lowPassMask + o))), lp,
                                    y);
                y = hn::IfThenElse (hn::MaskFromVec (hn::BitCast (d, hn::Load (du, p.bandPassMask + o))), bp,
                                    y);
                y = hn::IfThenElse (hn::MaskFromVec (hn::BitCast (d, hn::Load (du, p.highPassMask + o))), hp,
                                    y);
            }

            // Every section hands on a single-precision sample.
            y = hn::PromoteTo (d, hn::DemoteTo (df, y));

            if (anyConditional || !(lowValid && highValid))
            {
                const auto valid = hn::Load (du, validity[(lowValid ? 1 : 0) + (highValid ? 2 : 0)]);
                const auto runs =
                    hn::MaskFromVec (hn::BitCast (d, hn::And (hn::Load (du, p.runsMask + o), valid)));
                s1n = hn::IfThenElse (runs, s1n, s1);
                s2n = hn::IfThenElse (runs, s2n, s2);
            }

            hn::Store (s1n, d, p.s1 + o);
            hn::Store (s2n, d, p.s2 + o);

            if constexpr (anyConditional)
            {
                hn::Store (y, d, p.taps + o);
                y = hn::IfThenElse (hn::MaskFromVec (hn::BitCast (d, hn::Load (du, p.bypassMask + o))), v, y);
            }

            hn::Store (y, d, p.outputs + o);

            if (j == lastVector)
            {
                const auto sample = t - (stages - 1);

                if (sample >= 0)
                    hn::StoreU (lastHigh ? hn::UpperHalf (dh, y) : hn::LowerHalf (dh, y), dh,
                                p.output + 2 * sample);
            }
        }

        if constexpr (anyConditional)
            p.afterStep (t);
    }
}

void RunPipeline (SectionPipeline& p)
{
    const auto index = (p.anyShelf ? 1 : 0) + (p.anyPassKind ? 2 : 0) + (p.anyConditional ? 4 : 0);

    switch (index)
    {
    case 0:
        runSteps<false, false, false> (p);
        break;
    case 1:
        runSteps<true, false, false> (p);
        break;
    case 2:
        runSteps<false, true, false> (p);
        break;
    case 3:
        runSteps<true, true, false> (p);
        break;
    case 4:
        runSteps<false, false, true> (p);
        break;
    case 5:
        runSteps<true, false, true> (p);
        break;
    case 6:
        runSteps<false, true, true> (p);
        break;
    default:
        runSteps<true, true, true> (p);
        break;
    }
}

#else

// Narrower vectors: the bands take the scalar path.
int32_t PipelineLanes()
{
    return 0;
}

void RunPipeline (SectionPipeline&) {}

#endif
} // namespace HWY_NAMESPACE
} // namespace velto

HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace velto
{
HWY_EXPORT (PipelineLanes);
HWY_EXPORT (RunPipeline);

namespace
{
constexpr uint64_t allBits = ~0ull;
constexpr float gainFilterThresholdDb = 1.0e-4f;

bool knownKind (FilterKind kind) noexcept
{
    return static_cast<int32_t> (kind) >= 0 && static_cast<int32_t> (kind) <= 5;
}
} // namespace

bool SectionPipeline::isAvailable() noexcept
{
    static const bool available = HWY_DYNAMIC_DISPATCH (PipelineLanes)() == 4;
    return available;
}

void SectionPipeline::begin (float* newLeft, float* newRight, int32_t newNumSamples,
                             const DetectorSource& newSource) noexcept
{
    left = newLeft;
    right = newRight;
    numSamples = std::min (newNumSamples, maxSamples);
    source = newSource;
    numStages = 0;
    numDynamics = 0;
    anyShelf = anyPassKind = anyConditional = false;
}

bool SectionPipeline::add (EqBand& band) noexcept
{
    const auto placement = band.placement;

    if (placement != BandPlacement::stereo && placement != BandPlacement::left &&
        placement != BandPlacement::right)
        return false;

    auto& detector = band.detector;
    const auto dynamic = !detector.isIdle();
    const auto extra = band.numExtraActive;

    if (!knownKind (band.mainL.kind) || !knownKind (band.mainR.kind))
        return false;

    for (int i = 0; i < extra; ++i)
        if (!knownKind (band.extraL[i].kind) || !knownKind (band.extraR[i].kind))
            return false;

    if (dynamic)
        for (const auto* section :
             {&detector.detectFilterL, &detector.detectFilterR, &detector.gainFilterL, &detector.gainFilterR})
            if (!knownKind (section->kind))
                return false;

    const auto needed = 1 + extra + (dynamic ? 2 : 0);

    if (numStages + needed > maxStages)
        flush();

    const auto onLeft = placement != BandPlacement::right;
    const auto onRight = placement != BandPlacement::left;

    if (dynamic)
    {
        const auto external = band.dynExternal.load (std::memory_order_relaxed);
        const auto stereo = placement == BandPlacement::stereo;
        const auto detectStage = numStages;

        // A single-channel detector hears its channel through its first filter; the side-chain
        // is heard between steps, so its detection stage only holds the place.
        auto* detectLeft = external || !onLeft ? nullptr : &detector.detectFilterL;
        auto* detectRight = external || !onRight ? nullptr
                            : stereo             ? &detector.detectFilterR
                                                 : &detector.detectFilterL;
        addStage (detectLeft, detectRight, true);

        for (int32_t lane = 2 * detectStage; lane < 2 * detectStage + 2; ++lane)
            if (sections[static_cast<size_t> (lane)] != nullptr)
                setLaneRuns (lane, true, true);

        addStage (onLeft ? &detector.gainFilterL : nullptr,
                  onRight ? (stereo ? &detector.gainFilterR : &detector.gainFilterL) : nullptr, true);
        dynamics[static_cast<size_t> (numDynamics++)] = {&detector, detectStage, stereo ? 2 : 1, placement,
                                                         external};
    }
    else
    {
        // Publishes the idle values, as every idle step would.
        detector.processSample (0.0f, 0.0f, 1);
    }

    addStage (onLeft ? &band.mainL : nullptr, onRight ? &band.mainR : nullptr, false);

    for (int i = 0; i < extra; ++i)
        addStage (onLeft ? &band.extraL[i] : nullptr, onRight ? &band.extraR[i] : nullptr, false);

    return true;
}

void SectionPipeline::addStage (SvfSection* leftSection, SvfSection* rightSection, bool conditional) noexcept
{
    setLane (2 * numStages, leftSection, conditional);
    setLane (2 * numStages + 1, rightSection, conditional);
    ++numStages;
}

void SectionPipeline::setLane (int32_t lane, SvfSection* section, bool conditional) noexcept
{
    const auto i = static_cast<size_t> (lane);
    sections[i] = section;
    shelfMask[i] = lowShelfMask[i] = lowPassMask[i] = bandPassMask[i] = highPassMask[i] = 0;

    if (section == nullptr)
    {
        // Passes its input on untouched.
        g[i] = gk[i] = a1[i] = bandTerm[i] = gainTerm[i] = 0.0;
        s1[i] = s2[i] = 0.0;
        setLaneRuns (lane, false, true);
        return;
    }

    setLaneCoefficients (lane, *section);
    s1[i] = section->s1;
    s2[i] = section->s2;

    switch (section->kind)
    {
    case FilterKind::lowShelf:
        lowShelfMask[i] = allBits;
        shelfMask[i] = allBits;
        anyShelf = true;
        break;
    case FilterKind::highShelf:
        shelfMask[i] = allBits;
        anyShelf = true;
        break;
    case FilterKind::lowPass:
        lowPassMask[i] = allBits;
        anyPassKind = true;
        break;
    case FilterKind::bandPass:
        bandPassMask[i] = allBits;
        anyPassKind = true;
        break;
    case FilterKind::highPass:
        highPassMask[i] = allBits;
        anyPassKind = true;
        break;
    case FilterKind::bell:
        break;
    }

    if (conditional)
        setLaneRuns (lane, false, true);
    else
        runsMask[i] = allBits, bypassMask[i] = 0;
}

void SectionPipeline::setLaneRuns (int32_t lane, bool runs, bool bypass) noexcept
{
    runsMask[static_cast<size_t> (lane)] = runs ? allBits : 0;
    bypassMask[static_cast<size_t> (lane)] = bypass ? allBits : 0;

    if (!runs || bypass)
        anyConditional = true;
}

void SectionPipeline::setLaneCoefficients (int32_t lane, const SvfSection& section) noexcept
{
    // Formed as SvfSection::process forms them.
    const auto i = static_cast<size_t> (lane);
    g[i] = section.g;
    gk[i] = section.g + section.k;
    a1[i] = section.a1;
    gainTerm[i] = section.gain - 1.0;
    bandTerm[i] = section.kind == FilterKind::bell
                      ? (section.gain - 1.0) * section.k
                      : (std::sqrt (velto::floorValue (section.gain, 1.0e-6)) - 1.0) * section.k;
}

void SectionPipeline::afterStep (int32_t t) noexcept
{
    for (int32_t k = 0; k < numDynamics; ++k)
    {
        const auto& stage = dynamics[static_cast<size_t> (k)];
        const auto sample = t - stage.detectStage;

        if (sample < 0 || sample >= numSamples)
            continue;

        auto& detector = *stage.detector;
        const auto detectLane = 2 * stage.detectStage;
        auto gainDb = 0.0f;

        if (stage.external)
        {
            switch (stage.placement)
            {
            case BandPlacement::stereo:
                gainDb = detector.processSample (source.leftAt (sample), source.rightAt (sample), 2);
                break;
            case BandPlacement::right:
                gainDb = detector.processSample (source.rightAt (sample), 0.0f, 1);
                break;
            case BandPlacement::left:
            case BandPlacement::mid:
            case BandPlacement::side:
                gainDb = detector.processSample (source.leftAt (sample), 0.0f, 1);
                break;
            }
        }
        else if (detector.isIdle())
        {
            detector.publishIdle();
        }
        else
        {
            const auto heard = stage.placement == BandPlacement::right ? detectLane + 1 : detectLane;
            gainDb = detector.processFiltered (static_cast<float> (taps[heard]),
                                               static_cast<float> (taps[detectLane + 1]), stage.channels);
        }

        const auto runs = detector.active || std::abs (gainDb) >= gainFilterThresholdDb;
        const auto controlStep = detector.decimationCounter == detector.decimation;

        for (auto lane = detectLane + 2; lane < detectLane + 4; ++lane)
        {
            if (const auto* section = sections[static_cast<size_t> (lane)])
            {
                setLaneRuns (lane, runs, !runs);

                if (controlStep)
                    setLaneCoefficients (lane, *section);
            }
        }

        if (!stage.external)
        {
            const auto listens = !detector.isIdle();

            for (auto lane = detectLane; lane < detectLane + 2; ++lane)
                if (sections[static_cast<size_t> (lane)] != nullptr)
                    setLaneRuns (lane, listens, true);
        }
    }
}

void SectionPipeline::flush() noexcept
{
    if (numStages == 0)
        return;

    for (int32_t i = 0; i < numSamples; ++i)
    {
        input[2 * i] = static_cast<double> (left[i]);
        input[2 * i + 1] = static_cast<double> (right[i]);
    }

    input[2 * numSamples] = input[2 * numSamples + 1] = 0.0;

    // Lanes beyond the last stage of a vector take part in the arithmetic but not the result.
    const auto lanes = 2 * numStages;
    const auto padded = (lanes + 3) / 4 * 4;

    for (auto lane = lanes; lane < padded; ++lane)
    {
        const auto i = static_cast<size_t> (lane);
        g[i] = gk[i] = a1[i] = bandTerm[i] = gainTerm[i] = s1[i] = s2[i] = 0.0;
        shelfMask[i] = lowShelfMask[i] = lowPassMask[i] = bandPassMask[i] = highPassMask[i] = 0;
        runsMask[i] = bypassMask[i] = 0;
        sections[i] = nullptr;
    }

    std::fill (outputs, outputs + padded, 0.0);
    HWY_DYNAMIC_DISPATCH (RunPipeline) (*this);

    for (int32_t i = 0; i < numSamples; ++i)
    {
        left[i] = static_cast<float> (output[2 * i]);
        right[i] = static_cast<float> (output[2 * i + 1]);
    }

    for (int32_t lane = 0; lane < lanes; ++lane)
    {
        if (auto* section = sections[static_cast<size_t> (lane)])
        {
            section->s1 = s1[lane];
            section->s2 = s2[lane];
        }
    }

    numStages = 0;
    numDynamics = 0;
    anyShelf = anyPassKind = anyConditional = false;
}
} // namespace velto

#endif // HWY_ONCE
