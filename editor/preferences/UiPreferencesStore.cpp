/*
 * Shares one preferences file between editors by merging instead of overwriting. load lays the
 * file's valid members over the given settings and remembers them in the cache; save compares
 * against that cache to find what this editor changed, then takes the lock, reads the file again
 * and adds only those changes. The new text goes through a temporary file, and the cache moves on
 * only when the write succeeds.
 */
#include "editor/preferences/UiPreferencesStore.h"

#include "editor/preferences/PreferenceValidation.h"
#include "editor/protocol/ProtocolValues.h"
#include "platform/Platform.h"

#include <sys/stat.h>

namespace velto
{
namespace
{
// Serves both for the file's text and for comparing members in save, so two values differ exactly
// when they would be written differently.
juce::String toFileText (const juce::var& value)
{
    return juce::JSON::toString (value, false, 15);
}

// A folder, a pipe or a device under the file's name is never read: a pipe would block.
bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    // stat follows links, so a link to a regular file counts as one.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::File preferencesFile (const juce::String& storeName, const juce::File& directory)
{
    // An empty result means there is no file to use: readFile then gives void and save fails.
    const auto folder = directory != juce::File() ? directory : defaultPreferencesDirectory();
    return folder != juce::File() ? folder.getChildFile (storeName + ".json") : juce::File();
}

juce::File lockFileBeside (const juce::File& file, const juce::String& storeName)
{
    return file != juce::File() ? file.getSiblingFile ("VeltoUiPreferences-" + storeName + ".lock")
                                : juce::File();
}
} // namespace

juce::File defaultPreferencesDirectory()
{
    // A relative path is taken from the working directory; an absolute one is used as it stands.
    if (const auto overridden = platform::getEnvironmentVariable ("VELTO_TEST_PREFERENCES_DIR");
        overridden && overridden->isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (*overridden);

    // Without the system's folder there is no file: never a folder below the filesystem root.
    if (const auto appData = platform::getRoamingAppDataFolder(); appData && *appData != juce::File())
        return appData->getChildFile ("Application Support/Velto Audio/Preferences");

    return {};
}

// The lock's path is built from the file member, so file must stay declared before lock in the
// class.
UiPreferencesStore::UiPreferencesStore (const juce::String& storeName, const juce::File& directory,
                                        PreferencesFileLock::Clock clock)
    : file (preferencesFile (storeName, directory)),
      lock (lockFileBeside (file, storeName), std::move (clock))
{
}

juce::var UiPreferencesStore::readFile() const
{
    if (file == juce::File() || !isRegularFile (file))
        return {};

    juce::FileInputStream in (file);

    if (!in.openedOk())
        return {};

    // One byte past the limit tells an over-long file, however large it has grown meanwhile.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, maxUiConfigBytes + 1);

    // 32768 bytes still pass; 32769 are refused.
    if (bytes.getSize() > static_cast<size_t> (maxUiConfigBytes))
        return {};

    return parseUiConfigJson (
        juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getSize())));
}

UiConfig UiPreferencesStore::load (const UiConfig& uiConfig)
{
    // A deep copy, so the caller's settings stay as they were.
    auto result = isObject (uiConfig) ? uiConfig.clone() : makeEmptyObject();
    const auto content = readFile();
    cache = filterValidPreferences (content);

    for (const auto& member : cache.getDynamicObject()->getProperties())
        result.getDynamicObject()->setProperty (member.name, member.value.clone());

    return result;
}

bool UiPreferencesStore::save (const UiConfig& uiConfig)
{
    const auto valid = filterValidPreferences (uiConfig);
    // Before the first load or successful save there is no cache, and every valid member counts as
    // changed.
    const auto* cached = isObject (cache) ? cache.getDynamicObject() : nullptr;
    juce::NamedValueSet changed;

    // A whole 12 and a real 12.0 write differently, so they count as a change.
    for (const auto& member : valid.getDynamicObject()->getProperties())
        if (cached == nullptr || !cached->hasProperty (member.name) ||
            toFileText (member.value) != toFileText (cached->getProperty (member.name)))
            changed.set (member.name, member.value);

    // With no changes but no file either, the save goes on and creates one.
    if (changed.isEmpty() && file.existsAsFile())
        return true;

    if (file == juce::File() || file.isDirectory())
        return false;

    // The lock file lives beside the preferences file, so the folder comes first.
    if (!file.getParentDirectory().createDirectory())
        return false;

    // Held until return, so reading, merging and replacing happen as one step for other editors
    // that use the lock.
    const ScopedPreferencesLock scopedLock (lock, lockTimeOutMilliseconds);

    if (!scopedLock.isLocked())
        return false;

    // Another editor may have saved since this one loaded. If it set the theme and this one the
    // scale, the file ends up with both.
    const auto current = readFile();
    // A file that is missing or cannot be parsed gives no base, so all valid settings are written.
    auto base = isObject (current) ? filterValidPreferences (current) : valid.clone();

    for (const auto& member : changed)
        base.getDynamicObject()->setProperty (member.name, member.value.clone());

    const juce::TemporaryFile temporary (file);
    const auto written = temporary.getFile().replaceWithText (toFileText (base), false, false, "\r\n") &&
                         temporary.overwriteTargetFileWithTemporary();

    // The cache takes this editor's settings, not the merged ones. Otherwise a theme set by
    // another editor would look like a change made here, and the next save would put the old one
    // back. After a failure the changes stay pending.
    if (written)
        cache = valid;

    return written;
}

void flushPendingUiSave (double& uiSaveDue, UiPreferencesStore& preferences, const UiConfig& uiConfig,
                         juce::ValueTree& state)
{
    if (!(uiSaveDue > 0.0))
        return;

    // Cleared before saving, so a failed save is not tried again on the next call; the state is
    // written either way.
    uiSaveDue = 0.0;
    preferences.save (uiConfig);
    storeUiConfig (state, uiConfig);
}
} // namespace velto
