#pragma once

#include <string_view>

namespace velto
{
/** The framework's XML parser recurses once per nested element, so a crafted document a few
    hundred kilobytes deep would overflow the host's stack. This scan runs before any parse; it
    errs towards counting too deep, never too shallow. */
bool isXmlNestingWithinLimit (std::string_view text, int maxDepth);
} // namespace velto
