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

// The emulated target is plain per-lane code, no faster than the scalar path the bands take
// without a vector kernel.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

// Eight doubles where the processor has them (fewer instructions for the same arithmetic), four
// or two elsewhere: a vector holds stagesPerVector stages of two lanes each (left, right).
using D = hn::CappedTag<double, 8>;
constexpr int32_t vectorLanes = static_cast<int32_t> (hn::MaxLanes (D()));
constexpr int32_t stagesPerVector = vectorLanes / 2;
static_assert (vectorLanes == 2 || vectorLanes == 4 || vectorLanes == 8);

int32_t PipelineLanes()
{
    return vectorLanes;
}

// At every step a stage takes what the stage before it gave at the previous step, so the
// lanes move up by one stage (two lanes) between steps. Only the steps that fill and drain
// the pipeline (edge) hold stages with no sample to work on; elsewhere every lane runs, the
// padding lanes beyond the last stage included, which hold no section and feed nothing.
// Which output formulas the lanes of a run need.
enum Kinds
{
    bellsOnly,
    bellsAndShelves,
    passKindsOnly,
    mixedKinds,
    // A dynamic bell's detection filters with bells: no shelf term.
    bellsAndPassKinds,
    // Cuts of bands on both channels: every lane is a low or high pass, none hands its input on.
    lowAndHighPasses,
    // Dynamic bells' detection filters with bells: the band pass is the only pass kind, and its
    // lanes hand their input on.
    bellsAndBandPasses,
    numKinds
};

// The level in dB of each lane, by the same operations as velto::decibelLevel.
template <class DF>
HWY_INLINE hn::Vec<DF> decibelLevels (DF df, hn::Vec<DF> value, float floorDb)
{
    const hn::RebindToUnsigned<DF> du;
    const hn::RebindToSigned<DF> di;
    auto bits = hn::Add (hn::BitCast (du, value), hn::Set (du, 0x3f800000u - 0x3f3504f3u));
    const auto e = hn::ConvertTo (
        df, hn::Sub (hn::BitCast (di, hn::ShiftRight<23> (bits)), hn::Set (di, static_cast<int32_t> (0x7f))));
    bits = hn::Add (hn::And (bits, hn::Set (du, 0x007fffffu)), hn::Set (du, 0x3f3504f3u));
    const auto f = hn::Sub (hn::BitCast (df, bits), hn::Set (df, 1.0f));

    const auto s = hn::Div (f, hn::Add (hn::Set (df, 2.0f), f));
    const auto z = hn::Mul (s, s);
    const auto w = hn::Mul (z, z);
    const auto t1 =
        hn::Mul (w, hn::Add (hn::Set (df, 0.40000972152f), hn::Mul (w, hn::Set (df, 0.24279078841f))));
    const auto t2 =
        hn::Mul (z, hn::Add (hn::Set (df, 0.66666662693f), hn::Mul (w, hn::Set (df, 0.28498786688f))));
    const auto r = hn::Add (t2, t1);
    const auto halfSquare = hn::Mul (hn::Mul (hn::Set (df, 0.5f), f), f);
    auto ln = hn::Add (hn::Mul (s, hn::Add (halfSquare, r)), hn::Mul (e, hn::Set (df, 9.0580006145e-06f)));
    ln = hn::Add (hn::Add (hn::Sub (ln, halfSquare), f), hn::Mul (e, hn::Set (df, 6.9313812256e-01f)));
    const auto db = hn::Mul (ln, hn::Set (df, 8.6858896380650366f));
    const auto floor = hn::Set (df, floorDb);
    return hn::IfThenElse (hn::Gt (value, hn::Set (df, 1.0e-6f)),
                           hn::IfThenElse (hn::Lt (db, floor), floor, db), floor);
}

// The left and right pairs of floats at from[at[i]], the first half of the lanes' pairs in lower,
// the rest in upper. Read by plain loads, which take the outputs the kernel stored a moment ago
// straight from its stores; a gather would wait for those stores to reach the cache.
template <class V, size_t n>
HWY_INLINE void loadPairs (const float* from, const int32_t (&at)[n], V& lower, V& upper)
{
    // Through the intrinsics' own types, which may alias the floats.
    const auto pairsAt = [&] (size_t i)
    {
        const auto first = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (from + at[i]));
        return _mm_loadh_pi (_mm_castsi128_ps (first), reinterpret_cast<const __m64*> (from + at[i + 1]));
    };

    const auto half = [&] (size_t i)
    {
#if HWY_TARGET <= HWY_AVX3
        const auto low = _mm256_insertf128_ps (_mm256_castps128_ps256 (pairsAt (i)), pairsAt (i + 2), 1);
        const auto high = _mm256_insertf128_ps (_mm256_castps128_ps256 (pairsAt (i + 4)), pairsAt (i + 6), 1);
        return _mm512_castpd_ps (
            _mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_castps_pd (low)), _mm256_castps_pd (high), 1));
#elif HWY_TARGET <= HWY_AVX2
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (pairsAt (i)), pairsAt (i + 2), 1);
#else
        return pairsAt (i);
#endif
    };

    static_assert (n == sizeof (V) / sizeof (float));
    lower = V{half (0)};
    upper = V{half (n / 2)};
}

// The manual-threshold detectors' step (DynamicDetector::processSample past its detection
// filters), a band in each lane, with the branches as selections: lanes hold bands at different
// samples of the sub-block, and only the lanes with a sample at step t change. What needs the
// scalar objects (a control step, the published idle values, a stage's lanes starting or
// stopping) is left to handleDetectorEvents(), a few times in a decimation period.
// Without upward lanes in the run (anyUpward false) the upward selections drop out.
template <bool anyUpward>
HWY_INLINE void runDetectorLanes (SectionPipeline& p, int32_t t)
{
    const hn::CappedTag<float, 16> df;
    const hn::RebindToUnsigned<decltype (df)> du;
    const hn::RebindToSigned<decltype (df)> di;
    constexpr auto n = static_cast<int32_t> (hn::MaxLanes (df));
    static_assert (SectionPipeline::detectorLanes % n == 0);

    const auto maskAt = [&] (const uint32_t* mask, int32_t o)
    { return hn::MaskFromVec (hn::BitCast (df, hn::Load (du, mask + o))); };
    const auto storeMask = [&] (hn::Mask<decltype (df)> mask, uint32_t* to)
    { hn::Store (hn::BitCast (du, hn::VecFromMask (df, mask)), du, to); };
    const auto zero = hn::Zero (df);
    const auto idleGain = hn::Set (df, 1.0e-4f);

    for (int32_t o = 0; o < p.numDynamics; o += n)
    {
        const auto sample = hn::Sub (hn::Set (di, t), hn::Load (di, p.detectStageOf + o));
        const auto inBlock =
            hn::AndNot (hn::Lt (sample, hn::Zero (di)), hn::Lt (sample, hn::Set (di, p.numSamples)));
        const auto valid = hn::And (hn::RebindMask (df, inBlock), maskAt (p.laneMask, o));

        if (hn::AllFalse (df, valid))
            continue;

        const auto active = maskAt (p.activeMask, o);
        const auto oldGain = hn::Load (df, p.gainDb + o);
        const auto idle = hn::AndNot (active, hn::Lt (hn::Abs (oldGain), idleGain));
        const auto steps = hn::AndNot (idle, valid);

        const auto upward = anyUpward ? maskAt (p.upwardMask, o) : hn::MaskFromVec (zero);
        const auto attack = hn::Load (df, p.attackCoef + o);
        const auto release = hn::Load (df, p.releaseCoef + o);
        const auto scale = hn::Load (df, p.levelScale + o);
        const auto range = hn::Load (df, p.range + o);
        const auto threshold = hn::Load (df, p.threshold + o);

        // The band's own signal straight from the detection stage's outputs, the side-chain's
        // from its filters: a left and right pair for each lane.
        auto pairAt = hn::Load (di, p.pairIndex + o);

        // The side-chain's detection outputs worked out ahead are in rows of sideStride, a row
        // for each sample.
        if (p.sideAhead)
        {
            const auto ahead = hn::And (inBlock, hn::RebindMask (di, maskAt (p.aheadMask, o)));
            pairAt =
                hn::Add (pairAt, hn::IfThenElseZero (ahead, hn::Mul (sample, hn::Set (di, p.sideStride))));
        }

        alignas (64) int32_t at[n];
        hn::Store (pairAt, di, at);
        hn::Vec<decltype (df)> lower, upper;
        loadPairs (p.taps, at, lower, upper);
        const auto heardRight = hn::ConcatOdd (df, upper, lower);
        const auto main =
            hn::IfThenElse (maskAt (p.heardRightMask, o), heardRight, hn::ConcatEven (df, upper, lower));
        const auto& second = heardRight;

        // std::max (a, b) is b where a < b.
        auto d = hn::Abs (hn::Mul (main, scale));
        const auto other = hn::Abs (hn::Mul (second, scale));
        d = hn::IfThenElse (maskAt (p.stereoMask, o), hn::IfThenElse (hn::Lt (d, other), other, d), d);

        const auto oldEnvelope = hn::Load (df, p.envelope + o);
        const auto envelope = hn::Add (
            hn::Mul (hn::Sub (oldEnvelope, d), hn::IfThenElse (hn::Gt (d, oldEnvelope), attack, release)), d);

        // Outside the knee the edges decide, as on the scalar path, without the level in dB.
        const auto below = hn::Le (envelope, hn::Load (df, p.belowKnee + o));
        const auto none = hn::Or (hn::Not (active), anyUpward ? hn::AndNot (upward, below) : below);
        const auto full = hn::Ge (envelope, hn::Load (df, p.aboveKnee + o));
        auto size = hn::IfThenElse (anyUpward ? hn::Or (none, upward) : none, zero, range);

        if (!hn::AllTrue (df, hn::Or (hn::Or (none, full), hn::Not (steps))))
        {
            // The knee's target (DynamicDetector::gainTarget with a manual threshold).
            const auto level = decibelLevels (df, envelope, -120.0f);
            const auto over =
                anyUpward ? hn::IfThenElse (upward, hn::Sub (threshold, level), hn::Sub (level, threshold))
                          : hn::Sub (level, threshold);
            const auto halfWidth = hn::Set (df, 3.0f);
            const auto shifted = hn::Add (over, halfWidth);
            const auto curved = hn::Mul (hn::Mul (shifted, shifted), hn::Set (df, 0.75f / 12.0f));
            const auto kneeGain =
                hn::IfThenElse (hn::Ge (over, halfWidth), hn::Mul (hn::Set (df, 0.75f), over),
                                hn::IfThenElse (hn::Gt (over, hn::Neg (halfWidth)), curved, zero));
            auto kneeTarget = hn::IfThenElse (hn::Lt (range, kneeGain), range, kneeGain);

            // Downward the fade is 1, and x * 1 is x.
            if constexpr (anyUpward)
            {
                const auto faded = hn::Mul (hn::Add (level, hn::Set (df, 80.0f)), hn::Set (df, 0.05f));
                const auto one = hn::Set (df, 1.0f);
                const auto fade =
                    hn::IfThenElse (upward,
                                    hn::IfThenElse (hn::Gt (faded, zero),
                                                    hn::IfThenElse (hn::Lt (faded, one), faded, one), zero),
                                    one);
                kneeTarget = hn::Mul (kneeTarget, fade);
            }

            size = hn::IfThenElse (hn::Or (none, full), size, kneeTarget);
        }

        const auto target = anyUpward ? hn::IfThenElse (upward, hn::Neg (size), size) : size;
        const auto smoothing = hn::IfThenElse (hn::Gt (hn::Abs (target), hn::Abs (oldGain)), attack, release);
        const auto gain =
            hn::IfThenElse (steps, hn::Add (hn::Mul (hn::Sub (oldGain, target), smoothing), target), oldGain);
        hn::Store (hn::IfThenElse (steps, envelope, oldEnvelope), df, p.envelope + o);
        hn::Store (gain, df, p.gainDb + o);

        auto countdown = hn::Load (di, p.countdown + o);
        countdown =
            hn::IfThenElse (hn::RebindMask (di, steps), hn::Sub (countdown, hn::Set (di, 1)), countdown);
        hn::Store (countdown, di, p.countdown + o);
        const auto control = hn::And (steps, hn::RebindMask (df, hn::Lt (countdown, hn::Set (di, 1))));

        // An idle detector gives no gain change; the gain stage runs while the band is dynamic
        // or a change remains, the detection stage while the detector is not idle.
        const auto runs = hn::Or (active, hn::Ge (hn::Abs (hn::IfThenElseZero (steps, gain)), idleGain));
        const auto runsChanged = hn::And (valid, hn::Xor (runs, maskAt (p.gainRunsMask, o)));
        const auto listens = hn::Not (hn::AndNot (active, hn::Lt (hn::Abs (gain), idleGain)));
        const auto listensChanged = hn::And (valid, hn::Xor (listens, maskAt (p.listensMask, o)));
        const auto idleNow = hn::And (valid, idle);

        if (!hn::AllFalse (df, hn::Or (hn::Or (control, runsChanged), hn::Or (listensChanged, idleNow))))
        {
            storeMask (idleNow, p.idleEvent + o);
            storeMask (control, p.controlEvent + o);
            storeMask (runsChanged, p.gainRunsEvent + o);
            storeMask (listensChanged, p.listensEvent + o);
            p.handleDetectorEvents (o, n);
        }
    }
}

// A lane array of all-ones or all-zeros words at o, as doubles whose sign bits choose.
HWY_INLINE hn::Vec<D> laneBits (const uint64_t* mask, int32_t o)
{
    return hn::BitCast (D(), hn::Load (hn::RebindToUnsigned<D>(), mask + o));
}

// One step of the side-chain's detection filters in the vector of lanes at o (SvfSection::process,
// lane for lane): a lane outside steps keeps its state. Gives each lane's output of its kind.
HWY_INLINE hn::Vec<D> stepSideFilters (SectionPipeline& p, int32_t o, hn::Vec<D> v, hn::Mask<D> steps)
{
    const D d;

    const auto where = [o] (const uint64_t* mask) { return laneBits (mask, o); };

    const auto s1 = hn::Load (d, p.sideS1 + o);
    const auto s2 = hn::Load (d, p.sideS2 + o);
    const auto g = hn::Load (d, p.sideG + o);
    const auto hp = hn::Mul (hn::Sub (hn::Sub (v, hn::Mul (hn::Load (d, p.sideGk + o), s1)), s2),
                             hn::Load (d, p.sideA1 + o));
    const auto ghp = hn::Mul (g, hp);
    const auto bp = hn::Add (ghp, s1);
    const auto gbp = hn::Mul (g, bp);
    const auto lp = hn::Add (gbp, s2);
    hn::Store (hn::IfThenElse (steps, hn::Add (bp, ghp), s1), d, p.sideS1 + o);
    hn::Store (hn::IfThenElse (steps, hn::Add (lp, gbp), s2), d, p.sideS2 + o);
    return hn::IfNegativeThenElse (where (p.sideLowPass), lp,
                                   hn::IfNegativeThenElse (where (p.sideHighPass), hp, bp));
}

// The side-chain's detection filters of the detector lanes (SvfSection::process, lane for
// lane); a lane that does not step keeps its state.
HWY_INLINE void runSideFilters (SectionPipeline& p, int32_t t)
{
    const D d;
    const hn::RebindToSigned<D> di;
    const hn::Rebind<float, D> df;
    const auto lanes = 2 * p.numExternalLanes;

    for (int32_t o = 0; o < lanes; o += vectorLanes)
    {
        // Each lane hears the side-chain at its detection stage's sample; outside the sub-block
        // it does not step and reads the first sample.
        const auto sample = hn::Sub (hn::Set (di, t), hn::Load (di, p.sideStage + o));
        const auto inBlock =
            hn::AndNot (hn::Lt (sample, hn::Zero (di)), hn::Lt (sample, hn::Set (di, p.numSamples)));
        const auto index = hn::IfThenElseZero (
            inBlock, hn::Add (hn::Add (sample, sample), hn::Load (di, p.sideChannel + o)));
        const auto v = hn::GatherIndex (d, p.sideSamples, index);
        const auto steps =
            hn::And (hn::RebindMask (d, inBlock), hn::MaskFromVec (laneBits (p.sideListens, o)));
        hn::StoreU (hn::DemoteTo (df, stepSideFilters (p, o, v, steps)), df,
                    p.taps + SectionPipeline::maxLanes + o);
    }
}

// The side-chain's detection filters over the whole sub-block before the run, sample by sample,
// when every detector that hears the side-chain is dynamic: they then step at every sample and
// do not wait on the detectors.
void runSideFiltersAhead (SectionPipeline& p)
{
    const D d;
    const hn::RebindToSigned<D> di;
    const hn::Rebind<float, D> df;
    const auto lanes = 2 * p.numExternalLanes;

    for (int32_t i = 0; i < p.numSamples; ++i)
    {
        const auto left = hn::Set (d, p.sideSamples[2 * i]);
        const auto right = hn::Set (d, p.sideSamples[2 * i + 1]);
        auto* out = p.taps + SectionPipeline::aheadTaps + i * p.sideStride;

        for (int32_t o = 0; o < lanes; o += vectorLanes)
        {
            const auto onRight =
                hn::RebindMask (d, hn::Eq (hn::Load (di, p.sideChannel + o), hn::Set (di, 1)));
            const auto v = hn::IfThenElse (onRight, right, left);
            const auto steps = hn::MaskFromVec (laneBits (p.sideUsed, o));
            hn::StoreU (hn::DemoteTo (df, stepSideFilters (p, o, v, steps)), df, out + o);
        }
    }
}

template <int kinds, bool anyConditional, bool edge>
HWY_INLINE void runStep (SectionPipeline& p, int32_t t, int32_t first, int32_t last)
{
    const D d;
    const hn::RebindToUnsigned<D> du;
    const hn::Rebind<float, D> df;

    // Each lane hands its output to the lane of the same channel one stage up, which reads it
    // at the next step; the first stage reads the sub-block's sample.
    const auto* in = p.input + 2 * std::min (t, p.numSamples);
    p.laneInputs[0] = in[0];
    p.laneInputs[1] = in[1];

    // Downwards, so each vector still reads what the stage below gave at the step before.
#pragma GCC unroll 2
    for (int32_t j = last / stagesPerVector; j >= first / stagesPerVector; --j)
    {
        const auto o = vectorLanes * j;
        const auto v = hn::Load (d, p.laneInputs + o);
        auto partial = false;

        if constexpr (vectorLanes > 2 && edge)
            partial = stagesPerVector * j < first || stagesPerVector * (j + 1) - 1 > last;

        const auto s1 = hn::Load (d, p.s1 + o);
        const auto s2 = hn::Load (d, p.s2 + o);
        const auto g = hn::Load (d, p.g + o);
        const auto hp =
            hn::Mul (hn::Sub (hn::Sub (v, hn::Mul (hn::Load (d, p.gk + o), s1)), s2), hn::Load (d, p.a1 + o));
        const auto ghp = hn::Mul (g, hp);
        const auto bp = hn::Add (ghp, s1);
        auto s1n = hn::Add (bp, ghp);
        const auto gbp = hn::Mul (g, bp);
        const auto lp = hn::Add (gbp, s2);
        auto s2n = hn::Add (lp, gbp);

        // The masks are all ones or all zeros, so their sign bits choose.
        const auto where = [o] (const uint64_t* mask) { return laneBits (mask, o); };
        auto y = v;

        // Without bells or shelves every lane that runs is a pass kind and v is only handed on
        // by the lanes that bypass (v + 0 * bp is v wherever bp is finite).
        if constexpr (kinds != passKindsOnly && kinds != lowAndHighPasses)
            y = hn::Add (v, hn::Mul (hn::Load (d, p.bandTerm + o), bp));

        if constexpr (kinds == bellsAndShelves || kinds == mixedKinds)
        {
            const auto shelved =
                hn::Add (y, hn::Mul (hn::Load (d, p.gainTerm + o),
                                     hn::IfNegativeThenElse (where (p.lowShelfMask), lp, hp)));
            y = hn::IfNegativeThenElse (where (p.shelfMask), shelved, y);
        }

        if constexpr (kinds == lowAndHighPasses)
            y = hn::IfNegativeThenElse (where (p.lowPassMask), lp, hp);

        // One pass mask at most is set in a lane.
        if constexpr (kinds == passKindsOnly || kinds == mixedKinds || kinds == bellsAndPassKinds)
            y = hn::IfNegativeThenElse (
                where (p.lowPassMask), lp,
                hn::IfNegativeThenElse (where (p.bandPassMask), bp,
                                        hn::IfNegativeThenElse (where (p.highPassMask), hp, y)));

        // Every section hands on a single-precision sample.
        const auto rounded = hn::DemoteTo (df, y);
        y = hn::PromoteTo (d, rounded);

        if (anyConditional || partial)
        {
            auto runsBits = hn::Load (du, p.runsMask + o);

            // Only the stages from first to last have a sample at this step.
            if constexpr (vectorLanes > 2 && edge)
            {
                const hn::RebindToSigned<D> di;
                const auto stage =
                    hn::Add (hn::Set (di, stagesPerVector * j), hn::ShiftRight<1> (hn::Iota (di, 0)));
                const auto valid =
                    hn::AndNot (hn::Lt (stage, hn::Set (di, first)), hn::Lt (stage, hn::Set (di, last + 1)));
                runsBits = hn::And (runsBits, hn::BitCast (du, hn::VecFromMask (di, valid)));
            }

            const auto runs = hn::MaskFromVec (hn::BitCast (d, runsBits));
            s1n = hn::IfThenElse (runs, s1n, s1);
            s2n = hn::IfThenElse (runs, s2n, s2);
        }

        hn::Store (s1n, d, p.s1 + o);
        hn::Store (s2n, d, p.s2 + o);

        if constexpr (anyConditional)
        {
            // With band passes only in detection stages, which hand their input on, their taps
            // are what they give.
            if constexpr (kinds == bellsAndBandPasses)
                hn::Store (hn::DemoteTo (df, bp), df, p.taps + o);
            else
                hn::Store (rounded, df, p.taps + o);
            y = hn::IfThenElse (hn::MaskFromVec (laneBits (p.bypassMask, o)), v, y);
        }

        hn::StoreU (y, d, p.laneInputs + o + 2);
    }

    // The last stage's output, once it holds a sample of the sub-block.
    const auto sample = t - (p.numStages - 1);

    if (sample >= 0)
    {
        const auto* out = p.laneInputs + 2 * p.numStages;
        p.output[2 * sample] = out[0];
        p.output[2 * sample + 1] = out[1];
    }

    if constexpr (anyConditional)
    {
        if (p.numScalarDynamics > 0)
            p.stepScalarDetectors (t);

        if (p.numExternalLanes > 0 && !p.sideAhead)
            runSideFilters (p, t);

        if (p.anyUpward)
            runDetectorLanes<true> (p, t);
        else
            runDetectorLanes<false> (p, t);
    }
}

template <int kinds, bool anyConditional>
void runSteps (SectionPipeline& p)
{
    const auto stages = p.numStages;
    const auto n = p.numSamples;
    const auto steadyBegin = std::min (stages - 1, n);
    const auto steadyEnd = std::max (steadyBegin, n);

    for (int32_t t = 0; t < steadyBegin; ++t)
        runStep<kinds, anyConditional, true> (p, t, 0, std::min (t, stages - 1));

    for (int32_t t = steadyBegin; t < steadyEnd; ++t)
        runStep<kinds, anyConditional, false> (p, t, 0, stages - 1);

    for (int32_t t = steadyEnd; t < n + stages - 1; ++t)
        runStep<kinds, anyConditional, true> (p, t, std::max (0, t - n + 1), std::min (t, stages - 1));
}

// runSteps for each output formula, without conditional lanes and then with them.
template <int... kinds>
constexpr std::array<void (*) (SectionPipeline&), 2 * numKinds> runners (std::integer_sequence<int, kinds...>)
{
    return {runSteps<kinds, false>..., runSteps<kinds, true>...};
}

constexpr auto allRunners = runners (std::make_integer_sequence<int, numKinds>());

void RunPipeline (SectionPipeline& p)
{
    if (p.sideAhead)
        runSideFiltersAhead (p);

    const auto kinds = !p.anyShelf && !p.anyPassKind ? bellsOnly
                       : !p.anyPassKind              ? bellsAndShelves
                       : !p.anyBoost                 ? passKindsOnly
                       : !p.anyShelf                 ? bellsAndPassKinds
                                                     : mixedKinds;

    // Without lanes that bypass, a run of low and high passes needs neither the band-pass
    // output nor the input handed on.
    if (kinds == passKindsOnly && !p.anyConditional && !p.anyBandPass)
    {
        runSteps<lowAndHighPasses, false> (p);
        return;
    }

    // Without low or high passes, the detection filters of dynamic bells are the only pass kind.
    const auto chosen = kinds == bellsAndPassKinds && !p.anyLowOrHighPass && !p.anyBandPassOutput
                            ? bellsAndBandPasses
                            : kinds;

    allRunners[static_cast<size_t> (chosen + (p.anyConditional ? numKinds : 0))](p);
}

#else

// No vectors, or emulated ones: the bands take the scalar path.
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
    // Asked each time (the dispatch itself is cached), so a test can switch instruction sets.
    return HWY_DYNAMIC_DISPATCH (PipelineLanes)() >= 2;
}

void SectionPipeline::begin (float* newLeft, float* newRight, int32_t newNumSamples,
                             const DetectorSource& newSource) noexcept
{
    left = newLeft;
    right = newRight;
    numSamples = std::min (newNumSamples, maxSamples);
    source = newSource;
    vectorLanes = HWY_DYNAMIC_DISPATCH (PipelineLanes)();
    startRun();
}

void SectionPipeline::startRun() noexcept
{
    numStages = 0;
    numDynamics = 0;
    numScalarDynamics = numExternalLanes = 0;
    std::fill (std::begin (laneMask), std::end (laneMask), 0u);
    std::fill (std::begin (aheadMask), std::end (aheadMask), 0u);
    anyShelf = anyPassKind = anyLowOrHighPass = anyBandPass = anyBandPassOutput = anyBoost = false;
    anyConditional = anyUpward = sideAhead = false;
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
        // The detector steps between the stage before its gain stage and the gain stage. The
        // side-chain is heard between steps, so it needs a detection stage of its own only to
        // hold the place at the front of the pipeline; the band's own signal passes through
        // its detection filters (a single-channel detector's first one).
        const auto ownStage = !external || numStages == 0;
        const auto detectStage = ownStage ? numStages : numStages - 1;

        if (ownStage)
        {
            auto* detectLeft = external || !onLeft ? nullptr : &detector.detectFilterL;
            auto* detectRight = external || !onRight ? nullptr
                                : stereo             ? &detector.detectFilterR
                                                     : &detector.detectFilterL;
            addStage (detectLeft, detectRight, true);

            for (int32_t lane = 2 * detectStage; lane < 2 * detectStage + 2; ++lane)
                if (sections[static_cast<size_t> (lane)] != nullptr)
                    setLaneRuns (lane, true, true);
        }

        addStage (onLeft ? &detector.gainFilterL : nullptr,
                  onRight ? (stereo ? &detector.gainFilterR : &detector.gainFilterL) : nullptr, true);
        const auto k = numDynamics++;
        dynamics[static_cast<size_t> (k)] = {&detector, detectStage, stereo ? 2 : 1, placement, external,
                                             false,     true};
        detectStageOf[k] = detectStage;

        const auto passKind = [] (const SvfSection& section)
        {
            return section.kind == FilterKind::lowPass || section.kind == FilterKind::bandPass ||
                   section.kind == FilterKind::highPass;
        };

        if (detector.autoMode ||
            (external && !(passKind (detector.detectFilterL) && passKind (detector.detectFilterR))))
        {
            // The learned threshold's bookkeeping stays on the scalar path.
            scalarDynamics[static_cast<size_t> (numScalarDynamics++)] = k;
            laneMask[k] = 0;
            internalMask[k] = 0;
            pairIndex[k] = 0;
            heardRightMask[k] = 0u;
        }
        else
        {
            if (external)
            {
                const auto e = numExternalLanes++;
                externalLanes[static_cast<size_t> (e)] = k;
                sideLaneOf[static_cast<size_t> (k)] = 2 * e;
                // As DynamicDetector::processSample steps them: the right one only for a stereo
                // detector, the first on the right channel for a right band.
                setSideLane (2 * e, detector.detectFilterL, detectStage,
                             placement == BandPlacement::right ? 1 : 0, true);
                setSideLane (2 * e + 1, detector.detectFilterR, detectStage, 1, stereo);
            }

            // flush() points a side-chained lane at its filters' outputs.
            const auto detectLane = 2 * detectStage;
            pairIndex[k] = detectLane;
            heardRightMask[k] = placement == BandPlacement::right ? ~0u : 0u;
            laneMask[k] = ~0u;
            internalMask[k] = external ? 0u : ~0u;
            envelope[k] = detector.envelope;
            gainDb[k] = detector.gainDb;
            countdown[k] = detector.decimationCounter;
            attackCoef[k] = detector.attackCoef;
            releaseCoef[k] = detector.releaseCoef;
            levelScale[k] = detector.levelScale;
            belowKnee[k] = detector.belowKneeEnvelope;
            aboveKnee[k] = detector.aboveKneeEnvelope;
            threshold[k] = detector.threshold;
            range[k] = detector.range;
            upwardMask[k] = detector.upward ? ~0u : 0u;
            anyUpward = anyUpward || detector.upward;
            activeMask[k] = detector.active ? ~0u : 0u;
            stereoMask[k] = stereo ? ~0u : 0u;
            gainRunsMask[k] = 0u;
            listensMask[k] = ~0u;
        }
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
    case FilterKind::highShelf:
        anyShelf = anyBoost = true;
        break;
    case FilterKind::bandPass:
        anyBandPass = anyPassKind = true;
        anyBandPassOutput = anyBandPassOutput || !conditional;
        break;
    case FilterKind::lowPass:
    case FilterKind::highPass:
        anyPassKind = anyLowOrHighPass = true;
        break;
    case FilterKind::bell:
        anyBoost = true;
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

    switch (section.kind)
    {
    case FilterKind::bell:
        bandTerm[i] = (section.gain - 1.0) * section.k;
        break;
    case FilterKind::lowShelf:
    case FilterKind::highShelf:
        bandTerm[i] = (std::sqrt (velto::floorValue (section.gain, 1.0e-6)) - 1.0) * section.k;
        break;
    case FilterKind::lowPass:
    case FilterKind::bandPass:
    case FilterKind::highPass:
        // A pass kind's output replaces the bell term, so the square root is not needed.
        bandTerm[i] = 0.0;
        break;
    }
}

void SectionPipeline::stepScalarDetectors (int32_t t) noexcept
{
    for (int32_t i = 0; i < numScalarDynamics; ++i)
    {
        const auto k = scalarDynamics[static_cast<size_t> (i)];
        auto& stage = dynamics[static_cast<size_t> (k)];
        const auto sample = t - stage.detectStage;

        if (sample < 0 || sample >= numSamples)
            continue;

        auto& detector = *stage.detector;
        const auto detectLane = 2 * stage.detectStage;
        auto gain = 0.0f;

        if (stage.external)
        {
            switch (stage.placement)
            {
            case BandPlacement::stereo:
                gain = detector.processSample (source.leftAt (sample), source.rightAt (sample), 2);
                break;
            case BandPlacement::right:
                gain = detector.processSample (source.rightAt (sample), 0.0f, 1);
                break;
            case BandPlacement::left:
            case BandPlacement::mid:
            case BandPlacement::side:
                gain = detector.processSample (source.leftAt (sample), 0.0f, 1);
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
            gain = detector.processFiltered (taps[heard], taps[detectLane + 1], stage.channels);
        }

        const auto runs = detector.active || std::abs (gain) >= gainFilterThresholdDb;
        const auto controlStep = detector.decimationCounter == detector.decimation;

        if (runs != stage.gainRuns || controlStep)
        {
            stage.gainRuns = runs;
            setGainLanes (detectLane, runs, controlStep);
        }

        if (!stage.external)
        {
            const auto listens = !detector.isIdle();

            if (listens != stage.listens)
            {
                stage.listens = listens;
                setDetectionLanes (detectLane, listens);
            }
        }
    }
}

void SectionPipeline::handleDetectorEvents (int32_t first, int32_t count) noexcept
{
    for (auto k = first; k < std::min (first + count, numDynamics); ++k)
    {
        const auto control = controlEvent[k] != 0;
        const auto runsChanged = gainRunsEvent[k] != 0;

        if (!(control || runsChanged || listensEvent[k] != 0 || idleEvent[k] != 0))
            continue;

        auto& detector = *dynamics[static_cast<size_t> (k)].detector;
        const auto detectLane = 2 * detectStageOf[k];

        if (idleEvent[k] != 0)
            detector.publishIdle();

        if (control)
        {
            detector.envelope = envelope[k];
            detector.gainDb = gainDb[k];
            detector.controlStep (DynamicDetector::levelOf (envelope[k]), true);
            countdown[k] = detector.decimationCounter;
        }

        if (runsChanged)
            gainRunsMask[k] = ~gainRunsMask[k];

        if (control || runsChanged)
            setGainLanes (detectLane, gainRunsMask[k] != 0, control);

        if (listensEvent[k] != 0)
        {
            listensMask[k] = ~listensMask[k];

            if (internalMask[k] != 0)
            {
                setDetectionLanes (detectLane, listensMask[k] != 0);
            }
            else
            {
                const auto lane = static_cast<size_t> (sideLaneOf[static_cast<size_t> (k)]);
                sideListens[lane] = sideUsed[lane] & listensMask[k];
                sideListens[lane + 1] = sideUsed[lane + 1] & listensMask[k];
            }
        }
    }
}

void SectionPipeline::setSideLane (int32_t lane, const SvfSection& section, int32_t stage, int32_t channel,
                                   bool used) noexcept
{
    const auto i = static_cast<size_t> (lane);
    sideG[i] = section.g;
    sideGk[i] = section.g + section.k;
    sideA1[i] = section.a1;
    sideS1[i] = section.s1;
    sideS2[i] = section.s2;
    sideLowPass[i] = section.kind == FilterKind::lowPass ? allBits : 0;
    sideHighPass[i] = section.kind == FilterKind::highPass ? allBits : 0;
    sideStage[i] = stage;
    sideChannel[i] = channel;
    sideUsed[i] = sideListens[i] = used ? allBits : 0;
}

void SectionPipeline::setGainLanes (int32_t detectLane, bool runs, bool redesigned) noexcept
{
    for (auto lane = detectLane + 2; lane < detectLane + 4; ++lane)
    {
        if (const auto* section = sections[static_cast<size_t> (lane)])
        {
            runsMask[lane] = runs ? allBits : 0;
            bypassMask[lane] = runs ? 0 : allBits;

            if (redesigned)
                setLaneCoefficients (lane, *section);
        }
    }
}

void SectionPipeline::setDetectionLanes (int32_t detectLane, bool listens) noexcept
{
    for (auto lane = detectLane; lane < detectLane + 2; ++lane)
        if (sections[static_cast<size_t> (lane)] != nullptr)
            runsMask[lane] = listens ? allBits : 0;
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
    const auto wholeVectors = [this] (int32_t count)
    { return (count + vectorLanes - 1) / vectorLanes * vectorLanes; };
    const auto lanes = 2 * numStages;
    const auto padded = wholeVectors (lanes);

    for (auto lane = lanes; lane < padded; ++lane)
    {
        const auto i = static_cast<size_t> (lane);
        g[i] = gk[i] = a1[i] = bandTerm[i] = gainTerm[i] = s1[i] = s2[i] = 0.0;
        runsMask[i] = bypassMask[i] = 0;
        sections[i] = nullptr;
    }

    // Only the kernels for shelves and pass kinds read the kind masks; bells alone need none.
    if (anyShelf || anyPassKind)
    {
        for (auto lane = 0; lane < padded; ++lane)
        {
            const auto i = static_cast<size_t> (lane);
            const auto* section = sections[i];
            const auto kind = section != nullptr ? section->kind : FilterKind::bell;
            const auto maskOf = [kind] (FilterKind k) { return kind == k ? allBits : 0; };
            lowShelfMask[i] = maskOf (FilterKind::lowShelf);
            shelfMask[i] = lowShelfMask[i] | maskOf (FilterKind::highShelf);
            lowPassMask[i] = maskOf (FilterKind::lowPass);
            bandPassMask[i] = maskOf (FilterKind::bandPass);
            highPassMask[i] = maskOf (FilterKind::highPass);
        }
    }

    std::fill (laneInputs, laneInputs + padded + 2, 0.0);

    // A vector's side lanes beyond the last filter compute what nobody reads; a row of the side
    // lanes' outputs worked out ahead holds whole vectors.
    sideStride = wholeVectors (2 * numExternalLanes);

    for (auto pad = static_cast<size_t> (2 * numExternalLanes); pad < static_cast<size_t> (sideStride); ++pad)
    {
        sideG[pad] = sideGk[pad] = sideA1[pad] = sideS1[pad] = sideS2[pad] = 0.0;
        sideLowPass[pad] = sideHighPass[pad] = sideUsed[pad] = sideListens[pad] = 0;
        sideStage[pad] = sideChannel[pad] = 0;
    }

    for (int32_t i = 0; i < (numExternalLanes > 0 ? numSamples : 0); ++i)
    {
        sideSamples[2 * i] = static_cast<double> (source.leftAt (i));
        sideSamples[2 * i + 1] = static_cast<double> (source.rightAt (i));
    }

    // With every side-chained detector dynamic, its detection filters step at every sample.
    sideAhead = numExternalLanes > 0;

    for (int32_t e = 0; e < numExternalLanes; ++e)
        sideAhead = sideAhead &&
                    dynamics[static_cast<size_t> (externalLanes[static_cast<size_t> (e)])].detector->active;

    for (int32_t e = 0; e < numExternalLanes; ++e)
    {
        const auto k = externalLanes[static_cast<size_t> (e)];
        pairIndex[k] = (sideAhead ? aheadTaps : maxLanes) + 2 * e;
        heardRightMask[k] = 0u;
        aheadMask[k] = sideAhead ? ~0u : 0u;
    }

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

    // The detector lanes' state goes back to the detectors.
    for (int32_t k = 0; k < numDynamics; ++k)
    {
        if (laneMask[k] == 0)
            continue;

        auto& detector = *dynamics[static_cast<size_t> (k)].detector;
        detector.envelope = envelope[k];
        detector.gainDb = gainDb[k];
        detector.decimationCounter = countdown[k];
    }

    for (int32_t e = 0; e < numExternalLanes; ++e)
    {
        auto& detector = *dynamics[static_cast<size_t> (externalLanes[static_cast<size_t> (e)])].detector;
        detector.detectFilterL.s1 = sideS1[2 * e];
        detector.detectFilterL.s2 = sideS2[2 * e];
        detector.detectFilterR.s1 = sideS1[2 * e + 1];
        detector.detectFilterR.s2 = sideS2[2 * e + 1];
    }

    startRun();
}
} // namespace velto

#endif // HWY_ONCE
