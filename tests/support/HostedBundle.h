#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// For test programs built with the framework's VST3 hosting and VELTO_VST3_BUNDLE defined:
// the built module loaded as a host loads it.
namespace velto::test
{
inline juce::File bundle()
{
    return juce::File (VELTO_VST3_BUNDLE);
}

/** The one plug-in the bundle declares, as the VST3 format scans it; null, with a failure
    recorded, when the scan finds none or more than one. */
inline std::unique_ptr<juce::PluginDescription> scanBundle()
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (found, bundle().getFullPathName());

    if (found.size() != 1)
    {
        ADD_FAILURE() << found.size() << " plug-ins found in " << bundle().getFullPathName();
        return nullptr;
    }

    return std::make_unique<juce::PluginDescription> (*found[0]);
}

/** The hosted parameter of that name; null, with a failure recorded, when there is none. */
inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance,
                                                     const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;

    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}

/** A fresh instance at 48 kHz with 512-sample blocks; null, with the loader's error recorded
    as a failure, when it cannot be made. */
inline std::unique_ptr<juce::AudioPluginInstance>
createBundleInstance (const juce::PluginDescription& description)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);

    if (instance == nullptr)
        ADD_FAILURE() << "no instance: " << error;

    return instance;
}
} // namespace velto::test
