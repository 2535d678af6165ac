// The preferences file every editor of the user shares: laid over an editor's settings by the
// real store (its folder found through VELTO_TEST_PREFERENCES_DIR, as the editor finds it),
// then a changed setting saved, which merges into whatever the file held.
#include "editor/preferences/PreferenceValidation.h"
#include "editor/preferences/UiConfig.h"
#include "editor/preferences/UiPreferencesStore.h"
#include "editor/protocol/ProtocolValues.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

namespace
{
using namespace velto::fuzz;

juce::String asText (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}

juce::MemoryBlock loadBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

class PreferencesTarget
{
public:
    PreferencesTarget() { setenv ("VELTO_TEST_PREFERENCES_DIR", folder.getFullPathName().toRawUTF8(), 1); }

    void run (const uint8_t* data, size_t size)
    {
        sandbox.clear();
        folder.createDirectory();
        folder.getChildFile ("Velto EQ.json").replaceWithData (data, size);

        const auto settings = makeEditorSettings();
        velto::UiPreferencesStore store ("Velto EQ", juce::File());

        if (store.getFile() != folder.getChildFile ("Velto EQ.json"))
            fail ("the store does not use the folder it was given: " + store.getFile().getFullPathName());

        auto loaded = store.load (settings);

        // Only what the validator passes may come from the file.
        for (const auto& member : loaded.getDynamicObject()->getProperties())
        {
            const auto* before = settings.getDynamicObject();

            if ((!before->hasProperty (member.name) ||
                 asText (before->getProperty (member.name)) != asText (member.value)) &&
                !velto::isValidPreference (member.name.toString(), member.value))
                fail ("the file's " + member.name.toString() + " = " + asText (member.value) +
                      " reached the settings");
        }

        // The editor's own reading of the scale it opens at.
        if (const auto scale = velto::getProperty (loaded, "scale"); velto::isFiniteNumber (scale))
            juce::ignoreUnused (juce::jlimit (0.85f, 1.5f, static_cast<float> (static_cast<double> (scale))));

        velto::setObjectProperty (loaded, "theme", "dark");

        if (store.save (loaded))
        {
            // What was saved must read back, or the next editor opens without it.
            const velto::UiPreferencesStore reader ("Velto EQ", juce::File());
            const auto written = reader.readFile();

            if (velto::getProperty (velto::filterValidPreferences (written), "theme").toString() != "dark")
                fail ("the saved preferences file does not hold the changed theme");

            // A file the store rewrote holds valid members only.
            if (juce::MemoryBlock (data, size) != loadBytes (store.getFile()))
                for (const auto& member : written.getDynamicObject()->getProperties())
                    if (!velto::isValidPreference (member.name.toString(), member.value))
                        fail ("the saved file holds " + member.name.toString() + " = " +
                              asText (member.value));
        }

        sandbox.checkFiles ([&store] (const juce::File& file)
                            { return file == store.getFile() || file == store.getLockFile(); });
    }

private:
    Sandbox sandbox;
    const juce::File folder = sandbox.root.getChildFile ("preferences");
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ensureMessageThread();
    static PreferencesTarget target;
    target.run (data, size);
    return 0;
}
