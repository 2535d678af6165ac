/*
 * Checks the embedded page archive and the lookup that serves web view requests from it. The
 * archive is parsed by hand and through juce::ZipFile, and both views are held against one ordered
 * list of entries. Served bytes are compared with the built pages on disk, so the folder named by
 * VELTO_BUILT_PAGES_DIR has to match what was packed. Parameterised cases then pin down which
 * request paths find an entry and which find none.
 */
#include "editor/resources/PagesArchive.h"
#include "editor/resources/ResourceProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#ifndef VELTO_BUILT_PAGES_DIR
#error "VELTO_BUILT_PAGES_DIR must name the folder the pages were packed from"
#endif

namespace
{
using velto::serveResource;

// The order counts: the archive tests compare entry by entry at the same index.
const std::vector<juce::String> expectedEntries{"shared/reverb.css",    "app.js",           "eq.css",
                                                "index.html",           "velto-compat.css", "velto-compat.js",
                                                "velto-dialog-base.css"};

juce::File builtPage (const juce::String& entryName)
{
    return juce::File (VELTO_BUILT_PAGES_DIR).getChildFile (entryName);
}

// A file that cannot be read is reported as a failure but still yields an empty vector, and the
// calling test goes on.
std::vector<std::byte> bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    const auto* begin = static_cast<const std::byte*> (block.getData());
    return {begin, begin + block.getSize()};
}

// Unsigned bytes keep values from 0x80 up from being sign-extended when they are shifted together.
const auto* archiveBytes()
{
    return reinterpret_cast<const uint8_t*> (velto::pagesArchive::veltoequi_zip);
}

// Zip numbers are little-endian: the bytes 50 4b give 0x50 | 0x4b << 8 = 0x4b50. The offset is not
// range-checked, so callers must stay inside the archive.
uint32_t read16 (size_t offset)
{
    return (uint32_t)archiveBytes()[offset] | (uint32_t)archiveBytes()[offset + 1] << 8;
}

uint32_t read32 (size_t offset)
{
    return read16 (offset) | read16 (offset + 2) << 16;
}

struct CentralEntry
{
    juce::String name;
    uint32_t method;
    uint32_t localOffset;
};

// Reads the central directory by hand, for what juce::ZipFile does not show: the methods,
// the absence of a comment and the exact order.
std::vector<CentralEntry> readCentralDirectory()
{
    const auto size = (size_t)velto::pagesArchive::veltoequi_zipSize;
    // Without a comment the end record is exactly 22 bytes long. A comment would push the record
    // further forward, and the signature check below would fail.
    const auto end = size - 22;
    EXPECT_EQ (read32 (end), 0x06054b50u) << "the record ends the archive: no comment";
    EXPECT_EQ (read16 (end + 20), 0u);

    std::vector<CentralEntry> found;
    // Field 16 of the end record is where the central directory starts, and field 10 is its number
    // of entries.
    auto offset = (size_t)read32 (end + 16);

    for (uint32_t i = 0; i < read16 (end + 10); ++i)
    {
        EXPECT_EQ (read32 (offset), 0x02014b50u);
        const auto nameLength = read16 (offset + 28);
        const juce::String name (reinterpret_cast<const char*> (archiveBytes() + offset + 46),
                                 (size_t)nameLength);
        found.push_back ({name, read16 (offset + 10), read32 (offset + 42)});
        // A header has 46 fixed bytes, then the name, the extra field and the comment. With
        // "app.js" and nothing else, the next header is 46 + 6 = 52 bytes on.
        offset += 46 + nameLength + read16 (offset + 30) + read16 (offset + 32);
    }

    // The walk has to land on the end record, which shows that the lengths add up and nothing lies
    // between the two.
    EXPECT_EQ (offset, end);
    return found;
}

TEST (PagesArchive, HoldsTheSevenPagesInOrderDeflatedWithoutFolders)
{
    const auto entries = readCentralDirectory();
    ASSERT_EQ (entries.size(), expectedEntries.size());

    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].name, expectedEntries[i]) << i;
        // Method 8 is deflate; a stored entry would have 0.
        EXPECT_EQ (entries[i].method, 8u) << entries[i].name;
        EXPECT_EQ (read32 (entries[i].localOffset), 0x04034b50u) << entries[i].name;
    }

    // With false the stream reads the embedded bytes in place instead of copying them. It must
    // outlive the ZipFile that reads from it.
    juce::MemoryInputStream stream (velto::pagesArchive::veltoequi_zip,
                                    (size_t)velto::pagesArchive::veltoequi_zipSize, false);
    const juce::ZipFile archive (stream);
    ASSERT_EQ (archive.getNumEntries(), (int)expectedEntries.size());

    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        EXPECT_EQ (archive.getEntry (i)->filename, expectedEntries[(size_t)i]);
        EXPECT_FALSE (archive.getEntry (i)->filename.endsWith ("/"));
    }
}

TEST (PagesArchive, ServesEveryPageByteForByteAsBuilt)
{
    for (const auto& name : expectedEntries)
    {
        const auto resource = serveResource ("/" + name);
        ASSERT_TRUE (resource.has_value()) << name;
        // Rules out an empty page, which would otherwise match the empty vector from a failed
        // bytesOf.
        EXPECT_GT (resource->data.size(), 0u) << name;
        EXPECT_TRUE (resource->data == bytesOf (builtPage (name))) << name;
    }
}

struct PathCase
{
    const char* path;
    std::optional<juce::String> entry {}; // none: no resource
    const char* mimeType = "";
};

// GoogleTest uses this to print the parameter, so a failing case shows its path instead of raw
// bytes.
std::ostream& operator<< (std::ostream& out, const PathCase& c)
{
    return out << '"' << c.path << '"';
}

class ResourcePathTest : public ::testing::TestWithParam<PathCase>
{
};

TEST_P (ResourcePathTest, MapsThePathToItsEntry)
{
    const auto& c = GetParam();
    const auto resource = serveResource (c.path);

    if (!c.entry.has_value())
    {
        EXPECT_FALSE (resource.has_value());
        return;
    }

    ASSERT_TRUE (resource.has_value());
    EXPECT_EQ (resource->mimeType, juce::String (c.mimeType));
    EXPECT_TRUE (resource->data == bytesOf (builtPage (*c.entry)));
}

// Only a bare "/" stands for index.html: "/?x" finds nothing, though "/index.html?x=1&y=2" works.
// Two dots in a row refuse the path wherever they appear before the query, even in "/app.js..",
// and names are matched with their case.
INSTANTIATE_TEST_SUITE_P (
    Paths, ResourcePathTest,
    ::testing::Values (PathCase{"/", "index.html", "text/html"},
                       PathCase{"/index.html", "index.html", "text/html"},
                       PathCase{"/app.js", "app.js", "text/javascript"},
                       PathCase{"/shared/reverb.css", "shared/reverb.css", "text/css"},
                       PathCase{"/velto-compat.css", "velto-compat.css", "text/css"},
                       PathCase{"/velto-compat.js", "velto-compat.js", "text/javascript"},
                       PathCase{"/velto-dialog-base.css", "velto-dialog-base.css", "text/css"},
                       PathCase{"/index.html?x=1&y=2", "index.html", "text/html"},
                       // The query is cut before the ".." test.
                       PathCase{"/app.js?from=../x", "app.js", "text/javascript"}, PathCase{"/?x"},
                       PathCase{"/?"}, PathCase{"/../app.js"}, PathCase{"/shared/../app.js"},
                       PathCase{"/shared/..x"}, PathCase{"/app.js.."}, PathCase{"/..?x"}, PathCase{"/App.js"},
                       PathCase{"/INDEX.HTML"}, PathCase{"/shared/"}, PathCase{"/shared"},
                       PathCase{"/favicon.ico"}, PathCase{"//index.html"}, PathCase{""}));

// Just the last dot counts, so "app.js.map" is judged by "map" and gets the fallback type. Case
// matters too: "HTML" is not "html".
TEST (ResourceMimeTypes, FollowTheTextAfterTheLastDotExactly)
{
    const std::vector<std::pair<juce::String, juce::String>> cases{
        {"index.html", "text/html"},
        {"a/b/style.min.css", "text/css"},
        {"app.js", "text/javascript"},
        {"js", "text/javascript"}, // no dot: the whole name
        {"index.HTML", "application/octet-stream"},
        {"data.json", "application/octet-stream"},
        {"app.js.map", "application/octet-stream"},
        {"archive", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };

    for (const auto& [name, type] : cases)
        EXPECT_EQ (velto::getMimeTypeForEntry (name), type) << name;
}

// Nothing is shared between calls: the web view may ask from any thread.
TEST (PagesArchive, ServesFromSeveralThreadsAtOnce)
{
    // Read before the threads start; afterwards they share it for reading only.
    const auto expected = bytesOf (builtPage ("app.js"));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};

    for (int t = 0; t < 4; ++t)
        threads.emplace_back (
            [&]
            {
                for (int i = 0; i < 10; ++i)
                {
                    const auto resource = serveResource ("/app.js");

                    if (!resource.has_value() || resource->data != expected)
                        ++mismatches;
                }
            });

    // The threads hold references to locals of this test, so they must end before it returns.
    // Destroying a std::thread that was not joined would also terminate the program.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (mismatches.load(), 0);
}
} // namespace
