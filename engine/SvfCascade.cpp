/*
 * Resets every section's memory, including sections that process() currently skips.
 */
#include "engine/SvfCascade.h"

void SvfCascade::clearState() noexcept
{
    for (auto& section : sections)
        section.clearState();
}
