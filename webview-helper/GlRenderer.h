#pragma once

#include <string>

namespace velto::helper
{

/**
    The name of the OpenGL renderer the web engine would draw with (GL_RENDERER), found by
    making a throw-away context; empty when there is no GL to be had. With no GPU device node
    at all the answer is known without loading any driver.
*/
struct GlRenderer
{
    static std::string query();
};

} // namespace velto::helper
