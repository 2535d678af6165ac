/*
 * Works out per-user folders from environment variables, giving an empty optional where none can
 * be found. Values pass through absoluteFolder, which drops empty and relative paths. configHome
 * serves twice: as the application data folder and as the place where the music lookup finds
 * user-dirs.dirs. Nothing is cached, so each call reads the environment again.
 */
#include "platform/Platform.h"

#include <cstdlib>

namespace velto::platform
{
namespace
{
std::optional<juce::File> absoluteFolder (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return std::nullopt;

    return juce::File (path);
}

std::optional<juce::File> homeFolder()
{
    if (const auto home = getEnvironmentVariable ("HOME"))
        return absoluteFolder (*home);

    return std::nullopt;
}

std::optional<juce::File> configHome()
{
    // A value that is set but empty or relative counts as unset, and the search goes on to .config
    // under HOME.
    if (const auto config = getEnvironmentVariable ("XDG_CONFIG_HOME"))
        if (auto folder = absoluteFolder (*config))
            return folder;

    if (const auto home = homeFolder())
        return home->getChildFile (".config");

    return std::nullopt;
}

// Reads XDG_MUSIC_DIR from user-dirs.dirs, whose values are "$HOME/..." or absolute paths.
std::optional<juce::File> xdgMusicFolder (const juce::File& home)
{
    const auto config = configHome();

    if (! config)
        return std::nullopt;

    const auto file = config->getChildFile ("user-dirs.dirs");

    if (! file.existsAsFile())
        return std::nullopt;

    juce::StringArray lines;
    file.readLines (lines);

    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trim();

        if (! line.startsWith ("XDG_MUSIC_DIR="))
            continue;

        auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();

        // Skips the six characters of "$HOME/": "$HOME/Audio" gives Audio under home, and a bare
        // "$HOME" leaves an empty child name, which is home itself.
        if (value == "$HOME" || value.startsWith ("$HOME/"))
            return home.getChildFile (value.substring (6));

        // The first matching line decides. If its path is relative, the caller falls back to
        // Music.
        return absoluteFolder (value);
    }

    return std::nullopt;
}
} // namespace

std::optional<juce::File> getUserMusicFolder()
{
    const auto home = homeFolder();

    if (! home)
        return std::nullopt;

    if (auto music = xdgMusicFolder (*home))
        return music;

    return home->getChildFile ("Music");
}

std::optional<juce::File> getRoamingAppDataFolder() { return configHome(); }

std::optional<juce::String> getEnvironmentVariable (const juce::String& name)
{
    if (const auto* value = std::getenv (name.toRawUTF8()))
        return juce::String::fromUTF8 (value);

    return std::nullopt;
}

bool pathExists (const juce::File& path) { return path != juce::File() && path.exists(); }
} // namespace velto::platform
