#include "processor/UserPresets.h"

#include "processor/ParameterIds.h"
#include "processor/PluginState.h"
#include "processor/XmlNesting.h"

#include <sys/stat.h>

namespace velto
{
namespace
{
const juce::String presetExtension{".eqpreset"};
const juce::Identifier presetNameAttribute{"presetName"};

juce::File presetFolderBelow (const juce::File& musicFolder)
{
    return musicFolder.getChildFile ("Velto EQ").getChildFile ("Presets");
}

juce::File legacyFolderBelow (const juce::File& musicFolder)
{
    return musicFolder.getChildFile ("Velto Lumo").getChildFile ("Presets");
}

/** Only a regular file is ever read: a pipe or device of a preset's name would block the
    message thread until something writes to it. */
bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::Array<juce::File> findPresetFiles (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*" + presetExtension);
    files.removeIf ([] (const juce::File& file) { return !isRegularFile (file); });
    return files;
}

void copyLegacyPresets (const juce::File& legacy, const juce::File& folder)
{
    if (!legacy.isDirectory())
        return;

    for (const auto& file : findPresetFiles (legacy))
    {
        const auto target = folder.getChildFile (file.getFileName());

        if (!target.existsAsFile() && !target.isDirectory())
            file.copyFileTo (target);
    }
}

/** The file of a preset, or nothing when the name could lead anywhere but the folder. */
std::optional<juce::File> presetFile (const juce::String& name, const std::optional<juce::File>& musicFolder)
{
    if (!isValidPresetName (name))
        return std::nullopt;

    const auto folder = getPresetFolder (musicFolder);

    if (!folder)
        return std::nullopt;

    const auto file = folder->getChildFile (name + presetExtension);

    if (file.getParentDirectory() != *folder)
        return std::nullopt;

    return file;
}

bool writeReplacing (const juce::XmlElement& xml, const juce::File& target)
{
    // Never let the rename swallow a folder that happens to carry the preset's name.
    if (target.isDirectory())
        return false;

    juce::XmlElement::TextFormat format;
    format.newLineChars = "\r\n";

    juce::TemporaryFile temporary (target);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (!out.openedOk())
            return false;

        xml.writeTo (out, format);
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

// A preset is two levels deep.
constexpr int maxPresetNesting = 32;

// Presets of the six-band layout carry their marks as root properties only.
void upgradeSixBandPreset (juce::ValueTree& tree)
{
    for (int band = 1; band <= 6; ++band)
        if (!tree.hasProperty (bandPresentId (band)))
            tree.setProperty (bandPresentId (band), 1.0, nullptr);

    for (int band = 7; band <= numBands; ++band)
    {
        tree.setProperty (bandPresentId (band), 0.0, nullptr);
        tree.setProperty (bandEnabledId (band), 0.0, nullptr);
    }
}
} // namespace

std::optional<juce::File> getPresetFolder (const std::optional<juce::File>& musicFolder)
{
    // Without a music folder there is nowhere sensible to go: never fall back to the root.
    if (!musicFolder || *musicFolder == juce::File())
        return std::nullopt;

    const auto folder = presetFolderBelow (*musicFolder);

    if (!platform::pathExists (folder))
    {
        folder.createDirectory();
        copyLegacyPresets (legacyFolderBelow (*musicFolder), folder);
    }

    return folder;
}

bool isValidPresetName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\:"))
        return false;

    for (const auto character : name)
        if (character < 0x20 || character == 0x7f)
            return false;

    return true;
}

bool saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& valueTreeState,
                     const std::optional<juce::File>& musicFolder)
{
    const auto file = presetFile (name, musicFolder);

    if (!file)
        return false;

    const auto state = valueTreeState.copyState();

    if (!state.isValid())
        return false;

    const auto xml = state.createXml();

    if (xml == nullptr)
        return false;

    xml->setAttribute (presetNameAttribute, name);
    xml->setAttribute (schemaVersionAttribute, currentSchemaVersion);
    return writeReplacing (*xml, *file);
}

bool loadUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& valueTreeState,
                     const std::optional<juce::File>& musicFolder)
{
    const auto file = presetFile (name, musicFolder);

    if (!file || !isRegularFile (*file))
        return false;

    const auto text = file->loadFileAsString();

    if (!isXmlNestingWithinLimit (text.toStdString(), maxPresetNesting))
        return false;

    const auto xml = juce::parseXML (text);

    // A root the plug-in state would not accept is refused here too: loading it would leave a
    // live tree that the next reload of the project throws away.
    if (xml == nullptr || !isAcceptedStateRoot (*xml))
        return false;

    auto tree = makeParameterTree (*xml);

    if (!tree.isValid())
        return false;

    if (xml->getStringAttribute (schemaVersionAttribute).isEmpty())
        upgradeSixBandPreset (tree);

    migrateState (tree);
    replaceLiveState (valueTreeState, tree);
    return true;
}

juce::StringArray listUserPresets (const std::optional<juce::File>& musicFolder)
{
    juce::StringArray names;

    if (const auto folder = getPresetFolder (musicFolder))
    {
        for (const auto& file : findPresetFiles (*folder))
        {
            // A file whose name could never be loaded back is not offered.
            const auto name = file.getFileName().dropLastCharacters (presetExtension.length());

            if (isValidPresetName (name))
                names.add (name);
        }
    }

    return names;
}
} // namespace velto
