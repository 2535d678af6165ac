#pragma once

#include "engine/EqualiserEngine.h"
#include "processor/BandParameterPointers.h"
#include "processor/ParameterIds.h"
#include "processor/SnapshotSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The plug-in's audio processor: buses, parameters, state, snapshots and the per-block
    hand-over of parameter values to the engine. */
class VeltoLmAudioProcessor : public juce::AudioProcessor,
                              public juce::AsyncUpdater,
                              public juce::ValueTree::Listener
{
public:
    VeltoLmAudioProcessor();
    ~VeltoLmAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // Named as the editor names the default state: hosts and validators refuse a nameless program.
    const juce::String getProgramName (int) override { return "Default Settings"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The host's bypass switch is our own "global_bypass", so that a host-bypassed block
        still runs the engine's crossfade and stays aligned with the reported latency. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    void handleAsyncUpdate() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    void refreshParameterPointers();
    void reloadLinearPhaseSettings();

    /** Makes a slot's stored state live, after keeping the live state in the active slot. */
    void selectSnapshot (SnapshotSlot slot);
    /** Copies the live state into the slot that is not active. */
    void copyToOtherSnapshot();

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState valueTreeState;
    std::atomic<uint32_t> linearPhaseLegacyMask{0};
    std::atomic<int32_t> linearPhaseQuality{0};
    juce::String trackName;
    EqualiserEngine engine;
    std::array<BandParameterPointers, velto::numBands> bandParameters;
    juce::AudioBuffer<float> sidechainBuffer;
    GlobalParameterPointers globalParameters;
    std::atomic<int32_t> reportedLatency{-1};
    juce::ValueTree snapshotA, snapshotB;
    juce::ValueTree defaultSnapshot;
    SnapshotSlot activeSnapshot = SnapshotSlot::none;

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int length);
    void handOverBandParameters();
    void handOverGlobalParameters();
    int currentEqMode() const;

    int preparedBlockSize = 0;
    // The host's wrapper asks for it in every block: looked up once, never by name there.
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltoLmAudioProcessor)
};
