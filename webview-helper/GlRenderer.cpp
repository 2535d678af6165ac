#include "GlRenderer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <string_view>

namespace velto::helper
{

namespace
{
bool hasEntryStartingWith (const char* folder, std::initializer_list<std::string_view> prefixes)
{
    auto* dir = ::opendir (folder);

    if (dir == nullptr)
        return false;

    bool found = false;

    while (auto* entry = ::readdir (dir))
    {
        const std::string_view name{entry->d_name};

        for (const auto prefix : prefixes)
            found = found || name.substr (0, prefix.size()) == prefix;

        if (found)
            break;
    }

    ::closedir (dir);
    return found;
}

// A GPU shows itself as a DRM render node or as NVIDIA's own device; without either, whatever
// GL there is runs on the processor. A card node alone is a display (simpledrm, a virtual
// display without 3D) and renders nothing.
bool hasGpuDevice()
{
    return hasEntryStartingWith ("/dev/dri", {"renderD"}) ||
           hasEntryStartingWith ("/dev", {"nvidia"});
}

bool hasClientExtension (const char* name)
{
    const auto* extensions = eglQueryString (EGL_NO_DISPLAY, EGL_EXTENSIONS);
    return extensions != nullptr && std::strstr (extensions, name) != nullptr;
}

// The web engine draws off screen, so a display without a window system is the faithful one;
// the default display stands in where that platform is missing.
EGLDisplay openDisplay()
{
    if (hasClientExtension ("EGL_MESA_platform_surfaceless"))
        if (auto display =
                eglGetPlatformDisplay (EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            display != EGL_NO_DISPLAY)
            return display;

    return eglGetDisplay (EGL_DEFAULT_DISPLAY);
}

std::string rendererOf (EGLDisplay display)
{
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;

    if (eglBindAPI (EGL_OPENGL_ES_API) != EGL_TRUE ||
        eglChooseConfig (display, configAttributes, &config, 1, &configs) != EGL_TRUE || configs < 1)
        return {};

    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    auto surface = eglCreatePbufferSurface (display, config, surfaceAttributes);
    auto context = eglCreateContext (display, config, EGL_NO_CONTEXT, contextAttributes);
    std::string name;

    if (surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT &&
        eglMakeCurrent (display, surface, surface, context) == EGL_TRUE)
    {
        using GetString = const unsigned char* (*)(unsigned int);
        constexpr unsigned int glRenderer = 0x1F01;

        if (auto getString = reinterpret_cast<GetString> (eglGetProcAddress ("glGetString")))
            if (const auto* text = getString (glRenderer))
                name = reinterpret_cast<const char*> (text);

        eglMakeCurrent (display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }

    if (context != EGL_NO_CONTEXT)
        eglDestroyContext (display, context);

    if (surface != EGL_NO_SURFACE)
        eglDestroySurface (display, surface);

    return name;
}
} // namespace

std::string GlRenderer::query()
{
    if (!hasGpuDevice())
        return {};

    auto display = openDisplay();
    EGLint major = 0, minor = 0;

    if (display == EGL_NO_DISPLAY || eglInitialize (display, &major, &minor) != EGL_TRUE)
        return {};

    auto name = rendererOf (display);
    eglTerminate (display);
    return name;
}

} // namespace velto::helper
