#include "editor/preferences/UiConfig.h"
#include "editor/preferences/UiPreferencesStore.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
/** A preferences file choosing Chinese, with an unknown member whose arrays make the whole text
    nest `depth` levels deep, the outer object counting as the first. */
juce::String nestedPreferences (int depth)
{
    const auto arrays = depth - 1;
    return R"({"language": "zh", "x": )" + juce::String::repeatedString ("[", arrays) +
           juce::String::repeatedString ("]", arrays) + "}";
}

TEST (PreferencesDepth, AFileIsReadUpToTheDepthLimitAndIgnoredPastIt)
{
    const auto folder = velto::test::makeTemporaryFolderName ("velto-preferences-depth");
    ASSERT_TRUE (folder.createDirectory());
    const std::unique_ptr<const juce::File, void (*) (const juce::File*)> removal (
        &folder, [] (const juce::File* f) { f->deleteRecursively(); });

    const struct
    {
        int depth;
        const char* language;
    } cases[] = {{velto::maxUiConfigDepth, "zh"}, {velto::maxUiConfigDepth + 1, "en"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("depth " + juce::String (c.depth));
        velto::UiPreferencesStore store ("Velto EQ", folder);
        ASSERT_TRUE (store.getFile().replaceWithText (nestedPreferences (c.depth)));

        auto defaults = std::make_unique<juce::DynamicObject>();
        defaults->setProperty ("language", "en");
        const auto loaded = store.load (juce::var (defaults.release()));

        EXPECT_EQ (loaded["language"].toString(), c.language);
        // The unknown member never passes, however shallow.
        EXPECT_FALSE (loaded.hasProperty ("x"));
    }
}
} // namespace
