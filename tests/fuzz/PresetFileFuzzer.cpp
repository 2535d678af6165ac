// Preset files, through the real user-preset path in a music folder of the fuzzer's own: the
// file arrives in the earlier edition's folder, is copied in by the first preset operation,
// listed and loaded into a real processor; the state is then saved as a preset and loaded back.
#include "processor/UserPresets.h"
#include "tests/fuzz/FuzzSupport.h"

namespace
{
using namespace velto::fuzz;

class PresetTarget
{
public:
    void run (const uint8_t* data, size_t size)
    {
        sandbox.clear();
        legacyFolder.createDirectory();
        legacyFolder.getChildFile ("Fuzz.eqpreset").replaceWithData (data, size);

        auto& state = fixture.processor.valueTreeState;
        fixture.reset();

        velto::listUserPresets (musicFolder);
        velto::loadUserPreset ("Fuzz", state, musicFolder);
        fixture.checkParameters ("loading the preset");

        // What the user saves must come back: a preset that cannot be loaded is lost settings.
        if (velto::saveUserPreset ("Fuzz again", state, musicFolder) &&
            !velto::loadUserPreset ("Fuzz again", state, musicFolder))
            fail ("a preset saved from the loaded one does not load");

        fixture.checkParameters ("loading the preset saved from it");

        sandbox.checkFiles (
            [this] (const juce::File& file)
            {
                return file == legacyFolder.getChildFile ("Fuzz.eqpreset") ||
                       (file.getParentDirectory() == presetFolder && file.hasFileExtension ("eqpreset"));
            });

        drainMessages();
    }

private:
    Sandbox sandbox;
    const juce::File musicFolder = sandbox.root.getChildFile ("Music");
    const juce::File legacyFolder = musicFolder.getChildFile ("Velto Lumo/Presets");
    const juce::File presetFolder = musicFolder.getChildFile ("Velto EQ/Presets");
    ProcessorFixture fixture;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ensureMessageThread();
    static PresetTarget target;
    target.run (data, size);
    return 0;
}
