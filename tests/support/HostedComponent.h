#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstcomponent.h>

// For test programs that see the raw VST3 interfaces: the calls a host makes that the
// framework's hosting never does.
namespace velto::test
{
/** An interface of the hosted module's component; null where the component lacks it. */
template <typename Interface>
Steinberg::IPtr<Interface> queryComponent (juce::AudioPluginInstance& instance)
{
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

        Steinberg::Vst::IComponent* component = nullptr;
    };

    ComponentFinder finder;
    instance.getExtensions (finder);
    Interface* result = nullptr;

    if (finder.component != nullptr)
        finder.component->queryInterface (Interface::iid, reinterpret_cast<void**> (&result));

    return Steinberg::owned (result);
}
} // namespace velto::test
