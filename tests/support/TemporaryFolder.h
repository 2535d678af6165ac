#pragma once

#include <juce_core/juce_core.h>

namespace velto::test
{
/** A fresh folder name under the system's temporary folder. ctest runs every case in its own
    process at the same time as the others, so a name picked by "first that does not exist" can
    be picked twice; a random id cannot. The folder itself is not created. */
inline juce::File makeTemporaryFolderName (const juce::String& prefix)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile (prefix + "-" + juce::Uuid().toString());
}
} // namespace velto::test
