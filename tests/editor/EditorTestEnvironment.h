/*
 * Gives a test its own user folders and tallies what a processor reports to its host. The
 * environment variables belong to the whole process, so the scope object must exist before the
 * code that reads them and outlive it; EditorHarness declares it ahead of the processor and the
 * editor for that.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace velto::test
{
/** Points HOME (user presets), XDG_CONFIG_HOME and the preferences override at a fresh
    temporary folder for one test, and puts the previous values back afterwards. */
class ScopedEditorEnvironment
{
public:
    // The random folder name keeps test processes running side by side apart. The preferences
    // folder is only named here, not created, so a test starts without one.
    ScopedEditorEnvironment()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("velto-editor-test-" +
                                   juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        root.createDirectory();
        set ("HOME", root.getChildFile ("home").getFullPathName());
        set ("XDG_CONFIG_HOME", root.getChildFile ("home/.config").getFullPathName());
        set ("VELTO_TEST_PREFERENCES_DIR", getPreferencesFolder().getFullPathName());
        root.getChildFile ("home").createDirectory();
    }

    ~ScopedEditorEnvironment()
    {
        for (const auto& [name, value] : previous)
        {
            // A variable that was not set before is removed again, since an empty value is not the
            // same as none.
            if (value)
                setenv (name.toRawUTF8(), value->toRawUTF8(), 1);
            else
                unsetenv (name.toRawUTF8());
        }

        root.deleteRecursively();
    }

    juce::File getPreferencesFolder() const { return root.getChildFile ("preferences"); }
    juce::File getPreferencesFile() const { return getPreferencesFolder().getChildFile ("Velto EQ.json"); }
    juce::File getPresetFolder() const { return root.getChildFile ("home/Music/Velto EQ/Presets"); }

    void set (const juce::String& name, const juce::String& value)
    {
        // Only the first call for a name records the old value, so setting it twice still restores
        // what was there before the test.
        if (previous.find (name) == previous.end())
        {
            // Copied before setenv, which may invalidate the pointer that getenv returned.
            const auto* old = std::getenv (name.toRawUTF8());
            previous[name] = old != nullptr ? std::optional<juce::String> (juce::String (old)) : std::nullopt;
        }

        setenv (name.toRawUTF8(), value.toRawUTF8(), 1);
    }

private:
    juce::File root;
    std::map<juce::String, std::optional<juce::String>> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEditorEnvironment)
};

/** Counts host change gestures and non-parameter state notifications. */
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begun;
        ++open[index];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++ended;
        --open[index];
    }

    int begun = 0, ended = 0, stateChanges = 0;
    // Gestures now open, by parameter index. An entry stays at 0 after its gesture ends, so the
    // map's size is not the number of open gestures.
    std::map<int, int> open;
};
} // namespace velto::test
