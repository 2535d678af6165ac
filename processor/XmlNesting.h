#pragma once

#include <string_view>

namespace velto
{
/** The framework's XML parser recurses once per nested element, so a crafted document a few
    hundred kilobytes deep would overflow the host's stack. This scan runs before any parse and
    follows the parser's own grammar; it refuses what it cannot follow exactly (document types,
    unknown entities, malformed tags), since the parser reads on past such faults. Never more
    lenient than the parser on depth. */
bool isXmlNestingWithinLimit (std::string_view text, int maxDepth);
} // namespace velto
