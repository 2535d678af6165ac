/*
 * Picks the factory behind new web views: an override kept in one function-local static while a
 * ScopedFactory lives, else the WebKit helper's.
 */
#include "editor/webview/WebViewBackend.h"

#include "editor/webview/WebKitHelperBackend.h"

namespace velto
{

namespace
{
WebViewBackend::Factory& overrideFactory()
{
    static WebViewBackend::Factory factory;
    return factory;
}
} // namespace

WebViewBackend::Factory WebViewBackend::getFactory()
{
    if (auto& factory = overrideFactory(); factory != nullptr)
        return factory;

    return WebKitHelperBackend::makeFactory();
}

WebViewBackend::ScopedFactory::ScopedFactory (Factory factory)
    : previous (std::exchange (overrideFactory(), std::move (factory)))
{
}

WebViewBackend::ScopedFactory::~ScopedFactory()
{
    // Scopes must end in reverse order of creation, because each puts back the factory it found.
    overrideFactory() = std::move (previous);
}

} // namespace velto
