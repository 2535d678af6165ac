#pragma once

#include "editor/preferences/PreferencesFileLock.h"
#include "editor/preferences/UiConfig.h"

namespace velto
{
/** The folder of the preferences file: $VELTO_TEST_PREFERENCES_DIR when set and not empty,
    else "Application Support/Velto Audio/Preferences" in the roaming application-data folder.
    An empty file when the system names no such folder. */
juce::File defaultPreferencesDirectory();

/** The per-user preferences file that every editor of the user shares. Loading lays the
    file's valid members over the editor's settings; saving merges only the members this
    editor changed into what the file holds at that moment, under a lock. */
class UiPreferencesStore
{
public:
    /** An empty directory means the default one. Nothing is read or created here. The clock
        times the wait for the lock. */
    UiPreferencesStore (const juce::String& storeName, const juce::File& directory,
                        PreferencesFileLock::Clock clock = {});

    /** A copy of the settings with the file's valid members laid over them. */
    UiConfig load (const UiConfig& uiConfig);

    /** True when the file holds the settings' changed members afterwards, or nothing needed
        writing; false on any failure, the lock not obtained within lockTimeOutMilliseconds
        included. */
    bool save (const UiConfig& uiConfig);

    /** The parsed file, or void when it is missing, not a regular file or too long. */
    juce::var readFile() const;

    const juce::File& getFile() const noexcept { return file; }
    const juce::File& getLockFile() const noexcept { return lock.getFile(); }

    static constexpr int lockTimeOutMilliseconds = 100;

private:
    juce::File file;
    PreferencesFileLock lock;
    juce::var cache;

    JUCE_DECLARE_NON_COPYABLE (UiPreferencesStore)
};

/** The deferred save after a window resize: when one is due (uiSaveDue above 0) it clears the
    due time, saves the settings (the result is not looked at) and stores them in the state. */
void flushPendingUiSave (double& uiSaveDue, UiPreferencesStore& preferences, const UiConfig& uiConfig,
                         juce::ValueTree& state);
} // namespace velto
