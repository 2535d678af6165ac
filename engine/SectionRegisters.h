#pragma once

#include "engine/EqBand.h"
#include "engine/FloorValue.h"

#include <array>
#include <cmath>

/** One SvfSection's coefficients and state held as locals for a run of samples, so that the
    recursion stays in registers instead of going through memory on every sample.

    The arithmetic is SvfSection::process term for term (the loop-invariant products are
    formed once, in the same order), so the results are bit-identical to it.
*/
struct SectionRegisters
{
    void loadCoefficients (const SvfSection& s) noexcept
    {
        g = s.g;
        gk = s.g + s.k;
        a1 = s.a1;
        bellTerm = (s.gain - 1.0) * s.k;
        shelfTerm = (std::sqrt (velto::floorValue (s.gain, 1.0e-6)) - 1.0) * s.k;
        gainTerm = s.gain - 1.0;
    }

    void load (const SvfSection& s) noexcept
    {
        loadCoefficients (s);
        s1 = s.s1;
        s2 = s.s2;
    }

    void store (SvfSection& s) const noexcept
    {
        s.s1 = s1;
        s.s2 = s2;
    }

    template <FilterKind kind>
    float process (float x) noexcept
    {
        const auto v = static_cast<double> (x);
        const auto hp = (v - gk * s1 - s2) * a1;
        const auto bp = g * hp + s1;
        s1 = bp + g * hp;
        const auto lp = g * bp + s2;
        s2 = lp + g * bp;

        if constexpr (kind == FilterKind::lowPass)
            return static_cast<float> (lp);
        else if constexpr (kind == FilterKind::bandPass)
            return static_cast<float> (bp);
        else if constexpr (kind == FilterKind::highPass)
            return static_cast<float> (hp);
        else if constexpr (kind == FilterKind::bell)
            return static_cast<float> (v + bellTerm * bp);
        else if constexpr (kind == FilterKind::lowShelf)
            return static_cast<float> (v + shelfTerm * bp + gainTerm * lp);
        else
            return static_cast<float> (v + shelfTerm * bp + gainTerm * hp);
    }

    /** Takes another's coefficients and keeps this state. */
    void takeCoefficients (const SectionRegisters& other) noexcept
    {
        g = other.g;
        gk = other.gk;
        a1 = other.a1;
        bellTerm = other.bellTerm;
        shelfTerm = other.shelfTerm;
        gainTerm = other.gainTerm;
    }

    // Left unset on purpose: these live in scratch arrays on the audio thread, and load()
    // sets every field before use.
    double g;
    double gk;
    double a1;
    double s1;
    double s2;
    double bellTerm;
    double shelfTerm;
    double gainTerm;
};

/** Two sections, one per channel, run side by side in one vector register each: the left
    and right sections of a stereo band. Lane-wise the arithmetic is SectionRegisters's, with
    each output rounded to float as a section's output is, so it stays bit-identical. */
struct StereoSectionRegisters
{
    using Pair = double __attribute__ ((vector_size (16)));
    using FloatPair = float __attribute__ ((vector_size (8)));

    void load (const SvfSection& left, const SvfSection& right) noexcept
    {
        SectionRegisters l, r;
        l.load (left);
        r.load (right);
        g = Pair{l.g, r.g};
        gk = Pair{l.gk, r.gk};
        a1 = Pair{l.a1, r.a1};
        s1 = Pair{l.s1, r.s1};
        s2 = Pair{l.s2, r.s2};
        bellTerm = Pair{l.bellTerm, r.bellTerm};
        shelfTerm = Pair{l.shelfTerm, r.shelfTerm};
        gainTerm = Pair{l.gainTerm, r.gainTerm};
    }

    void store (SvfSection& left, SvfSection& right) const noexcept
    {
        left.s1 = s1[0];
        left.s2 = s2[0];
        right.s1 = s1[1];
        right.s2 = s2[1];
    }

    /** Takes the coefficients of two SectionRegisters and keeps this state. */
    void takeCoefficients (const SectionRegisters& left, const SectionRegisters& right) noexcept
    {
        g = Pair{left.g, right.g};
        gk = Pair{left.gk, right.gk};
        a1 = Pair{left.a1, right.a1};
        bellTerm = Pair{left.bellTerm, right.bellTerm};
        shelfTerm = Pair{left.shelfTerm, right.shelfTerm};
        gainTerm = Pair{left.gainTerm, right.gainTerm};
    }

    /** x holds float values widened to double; so does the result. */
    template <FilterKind kind>
    Pair process (Pair v) noexcept
    {
        const auto hp = (v - gk * s1 - s2) * a1;
        const auto bp = g * hp + s1;
        s1 = bp + g * hp;
        const auto lp = g * bp + s2;
        s2 = lp + g * bp;

        Pair y;

        if constexpr (kind == FilterKind::lowPass)
            y = lp;
        else if constexpr (kind == FilterKind::bandPass)
            y = bp;
        else if constexpr (kind == FilterKind::highPass)
            y = hp;
        else if constexpr (kind == FilterKind::bell)
            y = v + bellTerm * bp;
        else if constexpr (kind == FilterKind::lowShelf)
            y = v + shelfTerm * bp + gainTerm * lp;
        else
            y = v + shelfTerm * bp + gainTerm * hp;

        return __builtin_convertvector(__builtin_convertvector(y, FloatPair), Pair);
    }

    Pair g, gk, a1, s1, s2, bellTerm, shelfTerm, gainTerm;
};

/** Both channels' static chains of a stereo band side by side. */
template <FilterKind mainKind, FilterKind extraKind, int numExtra>
struct StereoChainRegisters
{
    using Pair = StereoSectionRegisters::Pair;

    void load (const EqBand& band) noexcept
    {
        main.load (band.mainL, band.mainR);

        for (int i = 0; i < numExtra; ++i)
            extra[static_cast<size_t> (i)].load (band.extraL[i], band.extraR[i]);
    }

    void store (EqBand& band) const noexcept
    {
        main.store (band.mainL, band.mainR);

        for (int i = 0; i < numExtra; ++i)
            extra[static_cast<size_t> (i)].store (band.extraL[i], band.extraR[i]);
    }

    Pair process (Pair x) noexcept
    {
        x = main.template process<mainKind> (x);

        for (auto& section : extra)
            x = section.template process<extraKind> (x);

        return x;
    }

    StereoSectionRegisters main;
    std::array<StereoSectionRegisters, static_cast<size_t> (numExtra)> extra;
};

/** A band's static chain for one channel (main section, then numExtra extra sections of one
    kind) in registers: EqBand::processCascade with the kinds fixed at compile time. */
template <FilterKind mainKind, FilterKind extraKind, int numExtra>
struct ChainRegisters
{
    static constexpr FilterKind kind = mainKind;
    using Stereo = StereoChainRegisters<mainKind, extraKind, numExtra>;

    void load (const EqBand& band, int channel) noexcept
    {
        main.load (channel == 0 ? band.mainL : band.mainR);
        const auto& cascade = channel == 0 ? band.extraL : band.extraR;

        for (int i = 0; i < numExtra; ++i)
            extra[static_cast<size_t> (i)].load (cascade[i]);
    }

    void store (EqBand& band, int channel) const noexcept
    {
        main.store (channel == 0 ? band.mainL : band.mainR);
        auto& cascade = channel == 0 ? band.extraL : band.extraR;

        for (int i = 0; i < numExtra; ++i)
            extra[static_cast<size_t> (i)].store (cascade[i]);
    }

    float process (float x) noexcept
    {
        x = main.template process<mainKind> (x);

        for (auto& section : extra)
            x = section.template process<extraKind> (x);

        return x;
    }

    SectionRegisters main;
    std::array<SectionRegisters, static_cast<size_t> (numExtra)> extra;
};

/** Calls fn with a default-constructed ChainRegisters of the band's kinds, when the band's
    chain has one of the shapes that occur in use: a lone section of any kind, or a cut whose
    extra sections share the main section's kind. Returns false (fn not called) otherwise,
    for example while a type change waits for its first glide step. */
template <typename Fn>
bool withChainRegisters (const EqBand& band, Fn&& fn) noexcept
{
    const auto kind = band.mainL.kind;
    const auto numExtra = band.numExtraActive;

    if (band.mainR.kind != kind)
        return false;

    for (int i = 0; i < numExtra; ++i)
        if (band.extraL[i].kind != kind || band.extraR[i].kind != kind)
            return false;

    const auto single = [&]<FilterKind k>() noexcept
    {
        switch (numExtra)
        {
        case 0:
            fn (ChainRegisters<k, k, 0>{});
            return true;
        case 1:
            if constexpr (k == FilterKind::lowPass || k == FilterKind::highPass)
            {
                fn (ChainRegisters<k, k, 1>{});
                return true;
            }
            break;
        case 2:
            if constexpr (k == FilterKind::lowPass || k == FilterKind::highPass)
            {
                fn (ChainRegisters<k, k, 2>{});
                return true;
            }
            break;
        case 3:
            if constexpr (k == FilterKind::lowPass || k == FilterKind::highPass)
            {
                fn (ChainRegisters<k, k, 3>{});
                return true;
            }
            break;
        default:
            break;
        }

        return false;
    };

    switch (kind)
    {
    case FilterKind::lowPass:
        return single.template operator()<FilterKind::lowPass>();
    case FilterKind::bandPass:
        return single.template operator()<FilterKind::bandPass>();
    case FilterKind::highPass:
        return single.template operator()<FilterKind::highPass>();
    case FilterKind::bell:
        return single.template operator()<FilterKind::bell>();
    case FilterKind::lowShelf:
        return single.template operator()<FilterKind::lowShelf>();
    case FilterKind::highShelf:
        return single.template operator()<FilterKind::highShelf>();
    }

    return false;
}
