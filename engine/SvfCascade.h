#pragma once

#include "engine/SvfSection.h"

#include <array>

/** Three SvfSections in series: the extra sections of a steep cut band. The owner keeps
    the number of sections in use. */
class SvfCascade
{
public:
    /** Runs one sample through the first numSections sections (at most all three). */
    float process (float x, int numSections) noexcept
    {
        const auto count = numSections < maxSections ? numSections : maxSections;

        for (int i = 0; i < count; ++i)
            x = sections[static_cast<size_t> (i)].process (x);

        return x;
    }

    /** Clears the memory of all three sections. */
    void clearState() noexcept;

    SvfSection& operator[] (int index) noexcept { return sections[static_cast<size_t> (index)]; }
    const SvfSection& operator[] (int index) const noexcept { return sections[static_cast<size_t> (index)]; }

    static constexpr int maxSections = 3;
    std::array<SvfSection, maxSections> sections;
};
