#include "editor/webview/WebViewBackend.h"

#include "editor/webview/HeadlessWebViewBackend.h"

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

    return HeadlessWebViewBackend::makeFactory();
}

WebViewBackend::ScopedFactory::ScopedFactory (Factory factory)
    : previous (std::exchange (overrideFactory(), std::move (factory)))
{
}

WebViewBackend::ScopedFactory::~ScopedFactory()
{
    overrideFactory() = std::move (previous);
}

} // namespace velto
