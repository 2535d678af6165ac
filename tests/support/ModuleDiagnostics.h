#pragma once

#include <juce_core/juce_core.h>

#include <dlfcn.h>

namespace velto::test
{
/** The module's own counts of what crossed its web view, read from an already loaded module. */
inline juce::var moduleDiagnostics (const juce::File& module)
{
    auto* handle = ::dlopen (module.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);

    if (handle == nullptr)
        return {};

    using Function = const char* (*)();
    const auto function = reinterpret_cast<Function> (::dlsym (handle, "velto_webview_diagnostics"));
    auto result = function != nullptr ? juce::JSON::parse (juce::String::fromUTF8 (function())) : juce::var();
    ::dlclose (handle);
    return result;
}
} // namespace velto::test
