#pragma once

#include "editor/webview/WebBrowserComponent.h"

#include <optional>

namespace velto
{
/** Answers the web view's requests under the resource-provider root from the embedded pages
    archive. The path starts with "/" and may carry a query; "/" alone is the document.
    Stateless: every call reads the archive afresh. */
std::optional<WebBrowserComponent::Resource> serveResource (const juce::String& path);

/** The MIME type served for an archive entry, from the text after its last ".". */
juce::String getMimeTypeForEntry (const juce::String& entryName);
} // namespace velto
