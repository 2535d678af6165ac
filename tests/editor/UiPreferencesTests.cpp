/*
 * Tests how interface preferences are validated, read, merged and written, both in the shared JSON
 * file and as text in the plug-in state. Most cases run a UiPreferencesStore on a temporary
 * folder: load lays the file over given settings, the test changes the result, and save writes it
 * back. Since several editors may share the file, other cases put a second store, a held lock or a
 * separate process in the way. The rest call the validation and UiConfig functions directly, with
 * emphasis on size, depth and number form.
 */
#include "editor/preferences/PreferenceValidation.h"
#include "editor/preferences/UiConfig.h"
#include "editor/preferences/UiPreferencesStore.h"
#include "tests/editor/EditorTestEnvironment.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so that the lock-holding child runs with this process's environment.
extern char** environ;

namespace
{
using velto::UiPreferencesStore;

// Properties keep the order in which they are given, and the JSON comparisons below depend on it.
// The unique_ptr owns the object until the var takes it over and counts references from there.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto result = std::make_unique<juce::DynamicObject>();

    for (const auto& [name, value] : members)
        result->setProperty (name, value);

    return juce::var (result.release());
}

// Gives the content with its line endings intact. The result of the read is ignored, so a missing
// file simply yields an empty string.
juce::String bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString();
}

// Writes one line with up to 15 decimals. The text keeps 12 apart from 12.0, which comparing the
// values as numbers would not.
juce::String toJson (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}

// Preferences in a folder of their own; nothing of the user's is read or written.
class UiPreferencesTest : public testing::Test
{
protected:
    // Runs even when an ASSERT has left the test body early, so the folder goes in that case too.
    void TearDown() override { root.deleteRecursively(); }

    // This path below root is also what the default-folder test expects once XDG_CONFIG_HOME
    // points at root. Neither helper creates anything on disk.
    juce::File folder() const { return root.getChildFile ("Application Support/Velto Audio/Preferences"); }
    juce::File file() const { return folder().getChildFile ("Velto EQ.json"); }

    const juce::File root = velto::test::makeTemporaryFolderName ("velto-preferences");
};

TEST_F (UiPreferencesTest, FirstSaveWritesTheValidMembersAsCrLfJson)
{
    // Constructing a store must not touch the disk; the folder appears with the first successful
    // save.
    UiPreferencesStore store ("Velto EQ", folder());
    EXPECT_EQ (store.getFile(), file());
    EXPECT_FALSE (root.exists());

    const auto config = object ({{"language", "zh"},
                                 {"scale", 1.0},
                                 {"tips", "on"},
                                 {"range", 12},
                                 {"theme", "dark"},
                                 {"unknown", true},
                                 {"layers", object ({{"gr", true}})},
                                 {"spectrumTilt", 1.5}});
    // With no file to read, load hands the settings back unfiltered: the refused "tips" value and
    // the unknown member are still there. They drop out when the settings are saved.
    const auto loaded = store.load (config);
    EXPECT_EQ (toJson (loaded), toJson (config));

    ASSERT_TRUE (store.save (loaded));
    EXPECT_EQ (bytesOf (file()), "{\r\n"
                                 "  \"language\": \"zh\",\r\n"
                                 "  \"scale\": 1.0,\r\n"
                                 "  \"range\": 12,\r\n"
                                 "  \"theme\": \"dark\",\r\n"
                                 "  \"layers\": {\r\n"
                                 "    \"gr\": true\r\n"
                                 "  },\r\n"
                                 "  \"spectrumTilt\": 1.5\r\n"
                                 "}");

    // Nothing but the file and its lock is left in the folder.
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    EXPECT_TRUE (store.getLockFile().existsAsFile());
}

TEST_F (UiPreferencesTest, LoadLaysOnlyValidMembersOverTheSettings)
{
    // Of these members just spectrumTilt, scale and theme pass. "on" and "fr" are not allowed
    // choices, "12" is a string, gr is not a boolean and foo is unknown.
    ASSERT_TRUE (folder().createDirectory());
    file().replaceWithText (R"({ "tips": "on", "spectrumTilt": 2.5, "scale": 1.8, "language": "fr",
                                 "range": "12", "layers": { "gr": 1 }, "foo": 1, "theme": "dark" })");

    const auto config = object ({{"language", "en"}, {"tips", "follow"}, {"theme", "light"}});
    UiPreferencesStore store ("Velto EQ", folder());
    const auto loaded = store.load (config);

    // A replaced member keeps its place, as theme does here, and new ones are appended in file
    // order.
    EXPECT_EQ (toJson (loaded),
               R"({"language": "en", "tips": "follow", "theme": "dark", "spectrumTilt": 2.5, "scale": 1.8})");
    // Copies of a juce::var share one object, so load has to build a new one or the caller's
    // settings would change with it.
    EXPECT_EQ (toJson (config), R"({"language": "en", "tips": "follow", "theme": "light"})");

    // The next write drops what the validator refused.
    loaded.getDynamicObject()->setProperty ("language", "zh");
    ASSERT_TRUE (store.save (loaded));
    // Valid members already in the file keep their order there; language and tips had no valid
    // value in it and follow at the end.
    EXPECT_EQ (toJson (juce::JSON::parse (file())),
               R"({"spectrumTilt": 2.5, "scale": 1.8, "theme": "dark", "language": "zh", "tips": "follow"})");
}

TEST_F (UiPreferencesTest, ValidatorRules)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        juce::var value;
        bool valid;
    };

    // Types are strict: a boolean is not a number, 1 is not a boolean and "12" is not 12. A whole
    // double such as 12.0 does pass where 12 would. Range ends are inclusive, so scale accepts 2
    // but not 2.0001, and width accepts 720 but not 719.5. One bad member refuses the whole layers
    // object, while an empty one is fine.
    const Case cases[] = {
        {"theme", "dark", true},
        {"theme", "Dark", false},
        {"Theme", "dark", false},
        {"theme", 1, false},
        {"language", "zh", true},
        {"language", "fr", false},
        {"tips", "auto", true},
        {"tips", "on", false},
        {"tooltipLanguage", "follow", true},
        {"view", "overlay", true},
        {"view", "side", false},
        {"spectrum", true, true},
        {"spectrum", "true", false},
        {"spectrum", 1, false},
        {"visualsEnabled", false, true},
        {"range", "auto", true},
        {"range", 12, true},
        {"range", 12.0, true},
        {"range", juce::int64 (30), true},
        {"range", "12", false},
        {"range", 18, false},
        {"scale", 0.5, true},
        {"scale", 2, true},
        {"scale", 2.0001, false},
        {"scale", nan, false},
        {"scale", infinity, false},
        {"scale", true, false},
        {"uiScale", 1.25, true},
        {"width", 720, true},
        {"width", 719.5, false},
        {"height", 1440, true},
        {"height", 1441, false},
        {"layoutVersion", 2.0, true},
        {"layoutVersion", 3, false},
        {"spectrumRange", 120, true},
        {"spectrumRange", 100, false},
        {"spectrumResolution", 3, true},
        {"spectrumResolution", 2.5, false},
        {"spectrumResolution", 4, false},
        {"spectrumSpeed", 0, true},
        {"spectrumSpeed", -1, false},
        {"spectrumTilt", 2.5, true},
        {"spectrumTilt", 6.5, false},
        {"grRange", 60, true},
        {"grRange", 0, false},
        {"levelRange", 30, true},
        {"levelRange", 45, false},
        {"layers", object ({}), true},
        {"layers", object ({{"input", true}, {"out", false}}), true},
        {"layers", object ({{"gr", 1}}), false},
        {"layers", object ({{"meter", true}}), false},
        {"layers", juce::Array<juce::var>{true}, false},
        {"history", juce::var(), false},
        {"anythingElse", true, false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (velto::isValidPreference (c.name, c.value), c.valid) << c.name << " " << toJson (c.value);

    // Input that is not an object gives an empty object, so callers can go on reading members from
    // the result.
    EXPECT_EQ (toJson (velto::filterValidPreferences (juce::Array<juce::var>{1})), "{}");
}

TEST_F (UiPreferencesTest, FilesOverTheLimitAreNotRead)
{
    ASSERT_TRUE (folder().createDirectory());
    const auto config = object ({{"theme", "light"}});

    // Pads valid JSON with blanks to an exact byte count. The start has 16 characters and the
    // closing brace is one more, so a size of 100 takes 83 blanks. Being plain ASCII, characters
    // and bytes agree.
    const auto fileOfSize = [this] (int size)
    {
        const juce::String start = R"({"theme": "dark")";
        file().replaceWithText (start + juce::String::repeatedString (" ", size - start.length() - 1) + "}");
        EXPECT_EQ (file().getSize(), size);
    };

    fileOfSize (velto::maxUiConfigBytes);
    UiPreferencesStore exact ("Velto EQ", folder());
    EXPECT_EQ (exact.load (config)["theme"].toString(), "dark");

    // One byte over the limit, and the file's "dark" no longer reaches the result.
    fileOfSize (velto::maxUiConfigBytes + 1);
    UiPreferencesStore over ("Velto EQ", folder());
    EXPECT_EQ (over.load (config)["theme"].toString(), "light");

    // ... and is replaced by the next write.
    ASSERT_TRUE (over.save (object ({{"theme", "light"}})));
    EXPECT_EQ (bytesOf (file()), "{\r\n  \"theme\": \"light\"\r\n}");
}

// The editor may run on a thread whose stack is far smaller than a test program's main one
// (a Windows host's main thread has 1 MB).
class SmallStackThread : public juce::Thread
{
public:
    // 512 KB is half the main-thread stack mentioned above, so runaway recursion would show here
    // first.
    explicit SmallStackThread (std::function<void()> c)
        : juce::Thread ("small stack", 512 * 1024), call (std::move (c))
    {
    }

    void run() override { call(); }

private:
    std::function<void()> call;
};

// The callback captures the caller's locals by reference, hence the wait for the thread to end. A
// failing ASSERT returns from this function only; the calling test carries on.
void runOnSmallStack (std::function<void()> call)
{
    SmallStackThread thread (std::move (call));
    ASSERT_TRUE (thread.startThread());
    ASSERT_TRUE (thread.waitForThreadToExit (10000));
}

TEST_F (UiPreferencesTest, DeepNestingWithinTheLimitIsHarmless)
{
    ASSERT_TRUE (folder().createDirectory());
    // Half opening and half closing brackets keep the file within the byte limit, so its size
    // alone does not refuse it.
    const auto half = velto::maxUiConfigBytes / 2;
    const auto brackets = juce::String::repeatedString ("[", half) + juce::String::repeatedString ("]", half);
    file().replaceWithText (brackets);

    juce::String loaded, stored;
    runOnSmallStack (
        [&]
        {
            UiPreferencesStore store ("Velto EQ", folder());
            loaded = toJson (store.load (object ({{"theme", "dark"}})));
            stored = toJson (velto::parseStoredUiConfig (R"({"theme": )" + brackets + "}"));
        });

    // The settings come back as passed in, untouched by the unusable file.
    EXPECT_EQ (loaded, R"({"theme": "dark"})");
    EXPECT_EQ (stored, "{}");
}

TEST_F (UiPreferencesTest, OnlyARegularFileIsRead)
{
    ASSERT_TRUE (folder().createDirectory());
    // Opening a pipe for reading normally waits for a writer, and there is none here.
    ASSERT_EQ (::mkfifo (file().getFullPathName().toRawUTF8(), 0600), 0);

    UiPreferencesStore store ("Velto EQ", folder());
    EXPECT_TRUE (store.readFile().isVoid()); // and does not block on the pipe

    ASSERT_TRUE (file().deleteFile());
    ASSERT_TRUE (file().createDirectory());
    EXPECT_TRUE (store.readFile().isVoid());
    // A directory sitting at the file's path must make the save fail, and must still be there
    // afterwards.
    EXPECT_FALSE (store.save (object ({{"theme", "dark"}})));
    EXPECT_TRUE (file().isDirectory());
}

TEST_F (UiPreferencesTest, SaveFailsWhereTheFolderCannotBeMade)
{
    // A plain file at root makes it impossible to create the folders below it.
    ASSERT_TRUE (root.replaceWithText ("-"));
    UiPreferencesStore store ("Velto EQ", folder());
    store.load (object ({}));

    EXPECT_FALSE (store.save (object ({{"theme", "dark"}})));
    EXPECT_TRUE (root.existsAsFile());
    ASSERT_TRUE (root.deleteFile());

    // Nothing was recorded as written, so the same change is tried again.
    EXPECT_TRUE (store.save (object ({{"theme", "dark"}})));
    EXPECT_EQ (toJson (juce::JSON::parse (file())), R"({"theme": "dark"})");
}

TEST_F (UiPreferencesTest, UnchangedSaveLeavesTheFileAlone)
{
    UiPreferencesStore store ("Velto EQ", folder());
    const auto config = store.load (object ({{"theme", "dark"}, {"range", 12}}));
    ASSERT_TRUE (store.save (config));

    // Another instance rewrites the file; a save that changes nothing does not touch it.
    file().replaceWithText ("{\"theme\": \"light\"}");
    // A date far in the past makes a rewrite visible, even one that happens within the same clock
    // tick as the first save. JUCE counts months from 0, so this is January.
    const auto stamp = juce::Time (2001, 0, 1, 0, 0);
    ASSERT_TRUE (file().setLastModificationTime (stamp));

    // The save is judged against what this store last wrote, not against the file's present
    // content; otherwise "dark" would be written again.
    EXPECT_TRUE (store.save (config));
    EXPECT_EQ (bytesOf (file()), "{\"theme\": \"light\"}");
    EXPECT_EQ (file().getLastModificationTime(), stamp);
}

TEST_F (UiPreferencesTest, ChangeOfNumberFormIsAChange)
{
    UiPreferencesStore store ("Velto EQ", folder());
    store.load (object ({}));
    ASSERT_TRUE (store.save (object ({{"range", 12}})));
    // 12 and 12.0 are equal as numbers, so a plain value comparison would skip this write and
    // leave the old text in the file.
    ASSERT_TRUE (store.save (object ({{"range", 12.0}})));
    EXPECT_EQ (bytesOf (file()), "{\r\n  \"range\": 12.0\r\n}");
}

TEST_F (UiPreferencesTest, TwoEditorsKeepEachOthersChanges)
{
    // Both open on the same file, so each one's change is all it has to write.
    ASSERT_TRUE (folder().createDirectory());
    file().replaceWithText (R"({"language": "en", "theme": "light"})");
    const auto defaults = object ({{"language", "en"}, {"theme", "light"}});
    UiPreferencesStore first ("Velto EQ", folder());
    UiPreferencesStore second ("Velto EQ", folder());
    auto configA = first.load (defaults);
    auto configB = second.load (defaults);

    configA.getDynamicObject()->setProperty ("theme", "dark");
    ASSERT_TRUE (first.save (configA));
    // The second store's settings still say "light". It may write just the member it changed, or
    // it would undo the first store's "dark".
    configB.getDynamicObject()->setProperty ("language", "zh");
    ASSERT_TRUE (second.save (configB));

    EXPECT_EQ (toJson (juce::JSON::parse (file())), R"({"language": "zh", "theme": "dark"})");

    // A member another instance wrote and this one never had survives too.
    UiPreferencesStore third ("Velto EQ", folder());
    auto configC = third.load (object ({}));
    // Written after the third store has loaded, so its settings know nothing of pianoRoll. The
    // save must read the file again and merge into it.
    file().replaceWithText (R"({"language": "zh", "theme": "dark", "pianoRoll": true})");
    configC.getDynamicObject()->setProperty ("view", "wet");
    ASSERT_TRUE (third.save (configC));
    EXPECT_EQ (toJson (juce::JSON::parse (file())),
               R"({"language": "zh", "theme": "dark", "pianoRoll": true, "view": "wet"})");
}

TEST_F (UiPreferencesTest, HeldLockMakesSaveFail)
{
    // The store's own clock moves on each time it is read, so the wait is measured on it alone.
    double clockMs = 0.0;
    // Each reading advances the clock by 7 ms, whatever the real time taken. A store that timed
    // its wait on another clock would fail the lower bound below.
    UiPreferencesStore store ("Velto EQ", folder(), [&clockMs] { return clockMs += 7.0; });
    store.load (object ({}));
    const auto config = object ({{"theme", "dark"}});
    ASSERT_TRUE (folder().createDirectory());

    {
        // The lock lives in this block, so leaving it frees the file for the second save.
        velto::PreferencesFileLock other (store.getLockFile());
        ASSERT_TRUE (other.enter (0));

        const auto started = clockMs;
        EXPECT_FALSE (store.save (config));
        EXPECT_GE (clockMs - started, UiPreferencesStore::lockTimeOutMilliseconds) << "gave up too soon";
        // A save that gives up on the lock must not have started writing.
        EXPECT_FALSE (file().exists());
    }

    // The members that could not be written still count as changed.
    EXPECT_TRUE (store.save (config));
    EXPECT_EQ (toJson (juce::JSON::parse (file())), R"({"theme": "dark"})");
}

/** flock(1) holding a lock file: it says "held" once it has the lock and keeps it until its
    input closes, which this object does when it goes (as the system does if the test dies). */
class LockHolder
{
public:
    explicit LockHolder (const juce::File& lockFile)
    {
        // The child reads from the input pipe and writes to the output pipe. Index 0 is the
        // reading end and index 1 the writing end.
        int input[2], output[2];

        // Close-on-exec matters for input[1]: a child that inherited the writing end of its own
        // input would never see it close, and would hold the lock forever.
        if (::pipe2 (input, O_CLOEXEC) != 0)
            return;

        if (::pipe2 (output, O_CLOEXEC) != 0)
        {
            ::close (input[0]);
            ::close (input[1]);
            // Leaving early keeps pid at -1, which waitUntilHeld answers with false.
            return;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The duplicates on 0 and 1 do not carry the close-on-exec flag, so these two ends stay
        // open in the child.
        posix_spawn_file_actions_adddup2 (&actions, input[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, output[1], 1);

        // Kept in a local because the argument array points into it until the spawn is done.
        const auto path = lockFile.getFullPathName().toStdString();
        // flock starts the shell once it owns the lock, so "held" cannot appear early. The read
        // then blocks until its input ends, and flock holds the lock until the shell exits.
        const char* arguments[] = {"flock", "-x", path.c_str(), "sh", "-c", "echo held && read line",
                                   nullptr};

        // The pid is not meaningful after a failed spawn, so it is reset to keep the destructor
        // from waiting on it.
        if (::posix_spawnp (&pid, "flock", &actions, nullptr, const_cast<char* const*> (arguments),
                            environ) != 0)
            pid = -1;

        // The parent drops its copies of the child's ends. With output[1] still open here, a child
        // that died would never show up as end of stream.
        posix_spawn_file_actions_destroy (&actions);
        ::close (input[0]);
        ::close (output[1]);
        release = input[1];
        said = output[0];
    }

    // The order is essential: closing the input lets the shell's read return. Waiting for the
    // child first would block for good. The waitpid also collects the exit status, so no zombie
    // process stays behind.
    ~LockHolder()
    {
        if (release >= 0)
            ::close (release);

        if (said >= 0)
            ::close (said);

        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
    }

    /** True once the holder says it has the lock; false if it ends first or the wait runs out. */
    bool waitUntilHeld() const
    {
        std::string text;

        // The pipe may deliver the word in pieces, so reading goes on up to the newline. If
        // nothing was spawned, the loop is skipped and the empty text compares as false.
        while (pid > 0 && text.find ('\n') == std::string::npos)
        {
            pollfd p{said, POLLIN, 0};
            char buffer[16];

            // The 60 seconds apply to each wait, not to the loop as a whole.
            if (::poll (&p, 1, 60000) <= 0)
                return false;

            const auto n = ::read (said, buffer, sizeof (buffer));

            // Zero means the child closed its output, a negative count means an error; neither can
            // lead to a held lock.
            if (n <= 0)
                return false;

            text.append (buffer, static_cast<std::size_t> (n));
        }

        return text == "held\n";
    }

private:
    // -1 marks what was never opened or started, and the destructor skips it.
    pid_t pid = -1;
    int release = -1, said = -1;
};

TEST_F (UiPreferencesTest, LockHeldByAnotherProcessExcludesToo)
{
    UiPreferencesStore store ("Velto EQ", folder());
    ASSERT_TRUE (folder().createDirectory());

    const LockHolder holder (store.getLockFile());
    // Without this wait the probe could take the lock before the child does, and the test would
    // depend on timing.
    ASSERT_TRUE (holder.waitUntilHeld());

    // Shows that the store's lock class respects a lock taken by flock, before the save relies on
    // the same thing.
    velto::PreferencesFileLock probe (store.getLockFile());
    EXPECT_FALSE (probe.enter (0));
    EXPECT_FALSE (store.save (object ({{"theme", "dark"}})));
}

TEST_F (UiPreferencesTest, DefaultFolderFollowsTheOverrideOrTheApplicationDataFolder)
{
    velto::test::ScopedEditorEnvironment environment;
    const auto override = root.getChildFile ("override");

    environment.set ("VELTO_TEST_PREFERENCES_DIR", override.getFullPathName());
    EXPECT_EQ (velto::defaultPreferencesDirectory(), override);
    // An empty folder argument makes the store fall back to the default directory.
    EXPECT_EQ (UiPreferencesStore ("Velto EQ", {}).getFile(), override.getChildFile ("Velto EQ.json"));

    // An empty override counts as none, so the application data folder applies again.
    environment.set ("VELTO_TEST_PREFERENCES_DIR", "");
    environment.set ("XDG_CONFIG_HOME", root.getFullPathName());
    EXPECT_EQ (velto::defaultPreferencesDirectory(), folder());
}

TEST_F (UiPreferencesTest, NoApplicationDataFolderMeansNoFile)
{
    velto::test::ScopedEditorEnvironment environment;
    // With these three empty there is no place left to derive a folder from.
    environment.set ("VELTO_TEST_PREFERENCES_DIR", "");
    environment.set ("XDG_CONFIG_HOME", "");
    environment.set ("HOME", "");

    EXPECT_EQ (velto::defaultPreferencesDirectory(), juce::File());

    // The store stays usable without a file: load returns the settings it was given, and save
    // reports failure.
    UiPreferencesStore store ("Velto EQ", {});
    EXPECT_EQ (store.getFile(), juce::File());
    EXPECT_EQ (toJson (store.load (object ({{"theme", "dark"}}))), R"({"theme": "dark"})");
    EXPECT_FALSE (store.save (object ({{"theme", "light"}})));
}

TEST (UiConfigTest, NormaliseKeepsOnlyAllowedNumbers)
{
    struct Case
    {
        juce::var value;
        juce::String expected;
    };

    // An allowed number keeps its form, 120 as an integer and 60.0 as a double. Anything else
    // becomes the default 90.0, including the string "90", which the expected text tells apart
    // from the number.
    const Case cases[] = {
        {juce::var(), "90.0"},
        {120, "120"},
        {60.0, "60.0"},
        {"90", "90.0"},
        {75, "90.0"},
        {true, "90.0"},
        {std::numeric_limits<double>::quiet_NaN(), "90.0"},
    };

    for (const auto& c : cases)
    {
        // The void case leaves the member out altogether, so a missing choice is filled in too.
        auto config = c.value.isVoid() ? object ({}) : object ({{"spectrumRange", c.value}});
        velto::normaliseUiChoice (config, "spectrumRange", {60.0, 90.0, 120.0}, 90.0);
        EXPECT_EQ (toJson (config["spectrumRange"]), c.expected) << toJson (c.value);
    }
}

TEST (UiConfigTest, StoredTextIsParsedOnlyWithinTheLimit)
{
    const juce::String start = R"({"theme": "dark")";
    const auto padded = [&start] (int size)
    { return start + juce::String::repeatedString (" ", size - start.length() - 1) + "}"; };

    EXPECT_EQ (velto::parseStoredUiConfig (padded (velto::maxUiConfigBytes))["theme"].toString(), "dark");
    EXPECT_EQ (toJson (velto::parseStoredUiConfig (padded (velto::maxUiConfigBytes + 1))), "{}");
    // Valid JSON whose outermost value is not an object gives an empty object as well.
    EXPECT_EQ (toJson (velto::parseStoredUiConfig ("[1, 2]")), "{}");

    // The outer object is the first level, so a depth of 3 gives two arrays: "x": [[]].
    const auto nested = [] (int depth)
    {
        return R"({"theme": "dark", "x": )" + juce::String::repeatedString ("[", depth - 1) +
               juce::String::repeatedString ("]", depth - 1) + "}";
    };
    EXPECT_EQ (velto::parseStoredUiConfig (nested (velto::maxUiConfigDepth))["theme"].toString(), "dark");
    EXPECT_EQ (toJson (velto::parseStoredUiConfig (nested (velto::maxUiConfigDepth + 1))), "{}");
    // Brackets inside a string are not nesting. The escaped quote comes first on purpose: a scan
    // that took it for the end of the string would count the 100 brackets after it.
    const auto bracketsInText = R"({"theme": "\")" + juce::String::repeatedString ("[", 100) + R"("})";
    EXPECT_TRUE (velto::parseStoredUiConfig (bracketsInText)["theme"].toString().endsWith ("[["));
    EXPECT_EQ (toJson (velto::parseStoredUiConfig ("not json")), "{}");
    EXPECT_EQ (toJson (velto::parseStoredUiConfig ({})), "{}");
}

struct PropertyCounter : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
    int changes = 0;
};

TEST (UiConfigTest, StoreWritesSingleLineTextOutsideTheUndoHistory)
{
    juce::UndoManager undoManager;
    juce::ValueTree state ("Parameters");
    PropertyCounter counter;
    state.addListener (&counter);

    const auto config = object ({{"language", "en"}, {"scale", 1.0}, {"layers", object ({{"gr", true}})}});
    // Storing the same settings twice must notify listeners once. ValueTree stays silent when a
    // property is set to an equal value, so the text has to come out identical both times.
    velto::storeUiConfig (state, config);
    velto::storeUiConfig (state, config);

    EXPECT_EQ (state["ui_web_config"].toString(),
               R"({"language": "en", "scale": 1.0, "layers": {"gr": true}})");
    EXPECT_EQ (counter.changes, 1);
    EXPECT_FALSE (undoManager.canUndo());

    // An invalid tree must be left as it is, without an error.
    juce::ValueTree invalid;
    velto::storeUiConfig (invalid, config);
    EXPECT_FALSE (invalid.isValid());
}

TEST_F (UiPreferencesTest, PendingSaveIsFlushedOnce)
{
    UiPreferencesStore store ("Velto EQ", folder());
    const auto config = store.load (object ({{"scale", 1.2}}));
    juce::ValueTree state ("Parameters");

    // Zero means that no save is pending, so neither the file nor the state may be written.
    auto due = 0.0;
    velto::flushPendingUiSave (due, store, config, state);
    EXPECT_FALSE (file().exists());
    EXPECT_FALSE (state.hasProperty ("ui_web_config"));

    // A due time other than zero triggers both writes, and resetting it to zero keeps the next
    // call from saving again.
    due = 1234.0;
    velto::flushPendingUiSave (due, store, config, state);
    EXPECT_EQ (due, 0.0);
    EXPECT_EQ (toJson (juce::JSON::parse (file())), R"({"scale": 1.2})");
    EXPECT_EQ (state["ui_web_config"].toString(), R"({"scale": 1.2})");
}
} // namespace
