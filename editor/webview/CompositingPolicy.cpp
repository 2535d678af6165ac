/*
 * Decides whether the page is composited with OpenGL. The override text is looked at first;
 * without a valid "on" or "off", the renderer is asked for its name, which is searched for the
 * names of known software renderers. Both texts are trimmed and lower-cased before they are
 * compared.
 */
#include "editor/webview/CompositingPolicy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace velto::helper
{

namespace
{
std::string lowerCase (std::string_view text)
{
    std::string lower (text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 127 can be.
    std::transform (lower.begin(), lower.end(), lower.begin(),
                    [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return lower;
}

std::string_view trimmed (std::string_view text)
{
    const auto isSpace = [] (char c) { return std::isspace (static_cast<unsigned char> (c)) != 0; };

    while (!text.empty() && isSpace (text.front()))
        text.remove_prefix (1);

    while (!text.empty() && isSpace (text.back()))
        text.remove_suffix (1);

    return text;
}
} // namespace

bool CompositingPolicy::isSoftwareRenderer (std::string_view renderer)
{
    const auto name = lowerCase (trimmed (renderer));

    if (name.empty())
        return true;

    // Mesa's processor renderers (zink over lavapipe names llvmpipe too), the old software
    // rasteriser and Google's.
    constexpr std::array<std::string_view, 6> software{
        "llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe", "swiftshader"};

    // A substring is enough, since drivers add details around the name: "llvmpipe (LLVM, 256
    // bits)" matches "llvmpipe". The words must stay in lower case, as name is.
    return std::any_of (software.begin(), software.end(),
                        [&name] (std::string_view word) { return name.find (word) != std::string::npos; });
}

bool CompositingPolicy::useCompositing (std::string_view overrideText,
                                        const std::function<std::string()>& renderer)
{
    // Surrounding spaces and case do not matter, so " ON " forces compositing.
    const auto forced = lowerCase (trimmed (overrideText));

    if (forced == "on")
        return true;

    if (forced == "off")
        return false;

    // The null test comes first, so an empty function means no compositing and is never called.
    return renderer != nullptr && !isSoftwareRenderer (renderer());
}

} // namespace velto::helper
