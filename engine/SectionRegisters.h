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

/** A band's static chain for one channel (main section, then numExtra extra sections of one
    kind) in registers: EqBand::processCascade with the kinds fixed at compile time. */
template <FilterKind mainKind, FilterKind extraKind, int numExtra>
struct ChainRegisters
{
    static constexpr FilterKind kind = mainKind;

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
