#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The few calls into the operating system that the framework does not give in one form
    for every platform. A folder the system does not name is reported as missing (an empty
    optional), never replaced by another path such as the filesystem root. */
namespace velto::platform
{
/** The user's music folder: XDG_MUSIC_DIR of the user's XDG user-dirs file, else ~/Music.
    The folder is not created. */
std::optional<juce::File> getUserMusicFolder();

/** The per-user folder for roaming application data: $XDG_CONFIG_HOME, else ~/.config.
    The folder is not created. */
std::optional<juce::File> getRoamingAppDataFolder();

/** The value of an environment variable, or an empty optional when it is not set. */
std::optional<juce::String> getEnvironmentVariable (const juce::String& name);

/** True when something (file or folder) exists at the path. */
bool pathExists (const juce::File& path);
} // namespace velto::platform
