#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velto::helper
{

/**
    Whether the web view composites its page with OpenGL. Composited through a renderer that
    runs on the processor (Mesa's llvmpipe or softpipe, or no GPU at all) the page costs
    several cores while it animates, and more than drawing it without compositing; through a
    GPU, compositing is the cheaper path.

    Plain functions without state, shared by the helper (which decides) and the tests.
*/
struct CompositingPolicy
{
    /** The environment variable that overrides the choice for diagnosis: "on" or "off". */
    static constexpr const char* overrideVariable = "VELTO_WEBVIEW_COMPOSITING";

    /** True for a GL renderer string naming a renderer that runs on the processor. An empty
        string (no GL to be had) counts as one. */
    static bool isSoftwareRenderer (std::string_view renderer);

    /** The choice, given the override's text (empty when unset) and a way to name the renderer,
        asked only when the override does not decide: finding the renderer loads a driver. An
        override other than "on" or "off" is ignored. */
    static bool useCompositing (std::string_view overrideText, const std::function<std::string()>& renderer);
};

} // namespace velto::helper
