/*
 * Serves one page file per call: the request path becomes an archive entry name, the entry is
 * unpacked into memory, and its bytes go out with a MIME type chosen from the extension. A name
 * that cannot be resolved or opened gives nullopt.
 */
#include "editor/resources/ResourceProvider.h"

#include "editor/resources/PagesArchive.h"

#include <cstring>
#include <memory>

namespace velto
{
std::optional<WebBrowserComponent::Resource> serveResource (const juce::String& path)
{
    // "/app.js?v=2" becomes "app.js": the leading slash and the query are not part of entry names.
    const auto entryName = path == "/" ? juce::String ("index.html")
                                       : path.substring (1).upToFirstOccurrenceOf ("?", false, false);

    if (entryName.contains (".."))
        return std::nullopt;

    // The stream reads the embedded data in place, without a copy, and must outlive the archive,
    // which only refers to it.
    juce::MemoryInputStream archiveStream (pagesArchive::veltoequi_zip,
                                           (size_t)pagesArchive::veltoequi_zipSize, false);
    juce::ZipFile archive (archiveStream);

    const auto* entry = archive.getEntry (entryName);

    if (entry == nullptr)
        return std::nullopt;

    const std::unique_ptr<juce::InputStream> entryStream (archive.createStreamForEntry (*entry));

    if (entryStream == nullptr)
        return std::nullopt;

    juce::MemoryBlock bytes;
    entryStream->readIntoMemoryBlock (bytes);

    WebBrowserComponent::Resource resource;
    resource.data.resize (bytes.getSize());

    // An empty entry is still a valid resource, but there may be no buffer to copy from or to.
    if (bytes.getSize() > 0)
        std::memcpy (resource.data.data(), bytes.getData(), bytes.getSize());

    resource.mimeType = getMimeTypeForEntry (entryName);
    return resource;
}

juce::String getMimeTypeForEntry (const juce::String& entryName)
{
    // "app.min.js" gives "js"; a name without a dot comes back whole. The comparisons below are
    // case-sensitive.
    const auto extension = entryName.fromLastOccurrenceOf (".", false, false);

    if (extension == "html")
        return "text/html";

    if (extension == "css")
        return "text/css";

    if (extension == "js")
        return "text/javascript";

    return "application/octet-stream";
}
} // namespace velto
