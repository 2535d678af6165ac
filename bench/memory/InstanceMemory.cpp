// Peak resident memory of a host process holding prepared instances of a VST3 bundle that
// process noise, as a host with the editor closed would see it.
//
//   InstanceMemory [--passthrough] [--rate R] [--linear-phase] [--quality Q] [--instances N]
//                  [--seconds S] [--block B]
//
// Prints the process's peak (VmHWM) and current (VmRSS) resident set in MB. Run it once on the
// product and once with --passthrough and subtract, for what the product adds to a host.

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
long long statusKilobytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::atoll (line.c_str() + field.size() + 1);

    return -1;
}

// The latency the module reports now: the framework's hosting caches what it read before the
// module was last prepared.
int moduleLatency (juce::AudioPluginInstance& instance)
{
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

        Steinberg::Vst::IComponent* component = nullptr;
    };

    ComponentFinder finder;
    instance.getExtensions (finder);
    Steinberg::Vst::IAudioProcessor* processor = nullptr;

    if (finder.component == nullptr ||
        finder.component->queryInterface (Steinberg::Vst::IAudioProcessor::iid,
                                          reinterpret_cast<void**> (&processor)) != Steinberg::kResultOk ||
        processor == nullptr)
        return -1;

    const auto latency = static_cast<int> (processor->getLatencySamples());
    processor->release();
    return latency;
}

// The mode and the quality go in through the component state (the quality is a state property,
// not a parameter), which the framework's hosting wraps in its own document: the module then
// reports the mode's latency from its preparation on.
bool setModeAndQuality (juce::AudioPluginInstance& instance, bool linearPhase, int quality)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    auto head =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;

    if (component == nullptr)
        return false;

    juce::MemoryBlock componentState;

    if (!componentState.fromBase64Encoding (component->getAllSubText()))
        return false;

    auto tree = juce::AudioProcessor::getXmlFromBinary (componentState.getData(),
                                                        static_cast<int> (componentState.getSize()));

    if (tree == nullptr)
        return false;

    tree->setAttribute ("linearPhaseQuality", quality);
    auto modeFound = false;

    for (auto* parameter : tree->getChildWithTagNameIterator ("PARAM"))
    {
        if (parameter->getStringAttribute ("id") == "eq_mode")
        {
            parameter->setAttribute ("value", linearPhase ? 1.0 : 0.0);
            modeFound = true;
        }
    }

    if (!modeFound)
        return false;

    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*tree, edited);
    component->deleteAllTextElements();
    component->addTextElement (edited.toBase64Encoding());
    juce::MemoryBlock newState;
    juce::AudioProcessor::copyXmlToBinary (*head, newState);
    instance.setStateInformation (newState.getData(), static_cast<int> (newState.getSize()));
    return true;
}

struct Options
{
    bool passThrough = false;
    double rate = 48000.0;
    bool linearPhase = false;
    int quality = 0;
    int instances = 1;
    double seconds = 1.0;
    int block = 512;
};

Options parse (int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto next = [&] { return i + 1 < argc ? argv[++i] : "0"; };

        if (arg == "--passthrough")
            options.passThrough = true;
        else if (arg == "--linear-phase")
            options.linearPhase = true;
        else if (arg == "--rate")
            options.rate = std::atof (next());
        else if (arg == "--quality")
            options.quality = std::atoi (next());
        else if (arg == "--instances")
            options.instances = std::max (1, std::atoi (next()));
        else if (arg == "--seconds")
            options.seconds = std::atof (next());
        else if (arg == "--block")
            options.block = std::max (1, std::atoi (next()));
    }

    return options;
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    const juce::ScopedJuceInitialiser_GUI framework;

    const juce::File bundle (options.passThrough ? VELTO_PASSTHROUGH_BUNDLE : VELTO_VST3_BUNDLE);
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.size() != 1)
    {
        std::fprintf (stderr, "%d plug-ins in %s\n", found.size(), bundle.getFullPathName().toRawUTF8());
        return 1;
    }

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    for (int k = 0; k < options.instances; ++k)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], options.rate, options.block, error);

        if (instance == nullptr)
        {
            std::fprintf (stderr, "no instance: %s\n", error.toRawUTF8());
            return 1;
        }

        if (!options.passThrough)
        {
            if (!setModeAndQuality (*instance, options.linearPhase, options.quality))
            {
                std::fprintf (stderr, "could not set the mode and quality\n");
                return 1;
            }
        }

        instance->prepareToPlay (options.rate, options.block);
        instances.push_back (std::move (instance));
    }

    juce::AudioBuffer<float> buffer (2, options.block);
    juce::MidiBuffer midi;
    std::minstd_rand random (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const auto blocks = static_cast<int> (std::ceil (options.seconds * options.rate / options.block));

    for (int b = 0; b < blocks; ++b)
    {
        for (auto& instance : instances)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < options.block; ++i)
                    buffer.setSample (ch, i, noise (random));

            instance->processBlock (buffer, midi);
        }
    }

    std::printf ("latency %d samples\n", moduleLatency (*instances.front()));
    std::printf ("peak %.1f MB, resident %.1f MB\n", static_cast<double> (statusKilobytes ("VmHWM")) / 1024.0,
                 static_cast<double> (statusKilobytes ("VmRSS")) / 1024.0);

    for (auto& instance : instances)
        instance->releaseResources();

    instances.clear();
    return 0;
}
