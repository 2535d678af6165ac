#include "tests/support/AllocationCounter.h"
#include "tests/support/HostedBundle.h"
#include "tests/support/HostedComponent.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cmath>
#include <optional>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

using velto::test::findParameter;
using velto::test::queryComponent;

/** Sets the main buses, and the side-chain where one is given; false where the module refuses
    the arrangement. */
bool arrange (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& input,
              const juce::AudioChannelSet& output, const std::optional<juce::AudioChannelSet>& sidechain = {})
{
    auto layout = instance.getBusesLayout();
    layout.inputBuses.getReference (0) = input;

    if (sidechain.has_value())
        layout.inputBuses.getReference (1) = *sidechain;

    layout.outputBuses.getReference (0) = output;
    return instance.setBusesLayout (layout);
}

/** Prepares the instance, then makes one call through the host: that call delivers the
    parameter changes made before it. */
void prepareAndDeliverChanges (juce::AudioPluginInstance& instance)
{
    instance.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> warmUp (
        instance.getTotalNumInputChannels() + instance.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    warmUp.clear();
    instance.processBlock (warmUp, midi);
}

/** One block of 32-bit samples in real time, out through the one output bus. */
Steinberg::Vst::ProcessData blockData (Steinberg::Vst::AudioBusBuffers* inputs, int numInputs,
                                       Steinberg::Vst::AudioBusBuffers* outputs)
{
    Steinberg::Vst::ProcessData data{};
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = numInputs;
    data.numOutputs = 1;
    data.inputs = inputs;
    data.outputs = outputs;
    return data;
}

float sine (int sampleIndex)
{
    return 0.5f * static_cast<float> (
                      std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * sampleIndex / sampleRate));
}

double rms (const float* samples, int count)
{
    double sum = 0.0;

    for (int i = 0; i < count; ++i)
        sum += static_cast<double> (samples[i]) * samples[i];

    return std::sqrt (sum / count);
}

// A host's parameter changes for one process call, in storage fixed beforehand: the test host
// itself allocates nothing inside the calls it counts (JUCE's hosting does, now and then).
class FixedParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    explicit FixedParameterChanges (size_t capacity) : queues (capacity) {}

    void clear() { used = 0; }

    void add (Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value)
    {
        if (used < queues.size())
            queues[used++].set (id, sampleOffset, value);
    }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32)used; }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
    {
        return index >= 0 && (size_t)index < used ? &queues[(size_t)index] : nullptr;
    }

    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID&,
                                                                   Steinberg::int32& index) override
    {
        index = -1;
        return nullptr;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    class Queue final : public Steinberg::Vst::IParamValueQueue
    {
    public:
        void set (Steinberg::Vst::ParamID newId, Steinberg::int32 newOffset,
                  Steinberg::Vst::ParamValue newValue)
        {
            id = newId;
            offset = newOffset;
            value = newValue;
        }

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }

        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                                Steinberg::Vst::ParamValue& v) override
        {
            if (index != 0)
                return Steinberg::kResultFalse;

            sampleOffset = offset;
            v = value;
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue,
                                                Steinberg::int32& index) override
        {
            index = -1;
            return Steinberg::kResultFalse;
        }

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }

        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

    private:
        Steinberg::Vst::ParamID id = 0;
        Steinberg::int32 offset = 0;
        Steinberg::Vst::ParamValue value = 0.0;
    };

    std::vector<Queue> queues;
    size_t used = 0;
};

/** Channel storage and the VST3 bus descriptions of one bus. */
struct HostBus
{
    HostBus (int channels, int nullChannel = -1) : samples ((size_t)channels, std::vector<float> (blockSize))
    {
        for (int ch = 0; ch < channels; ++ch)
            pointers.push_back (ch == nullChannel ? nullptr : samples[(size_t)ch].data());

        buffers.numChannels = channels;
        buffers.channelBuffers32 = pointers.data();
    }

    void fill (int block)
    {
        for (auto& channel : samples)
            for (int i = 0; i < blockSize; ++i)
                channel[(size_t)i] = sine (block * blockSize + i);
    }

    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
    Steinberg::Vst::AudioBusBuffers buffers{};
};

class HostedProcess : public testing::Test
{
protected:
    static void SetUpTestSuite() { description = velto::test::scanBundle(); }

    static void TearDownTestSuite() { description.reset(); }

    static inline std::unique_ptr<juce::PluginDescription> description;
};

// What the validator reads: the one program list, and a name for its one program.
TEST_F (HostedProcess, ProgramListNamesItsProgram)
{
    ASSERT_NE (description, nullptr);
    auto instance = velto::test::createBundleInstance (*description);
    ASSERT_NE (instance, nullptr);

    auto units = queryComponent<Steinberg::Vst::IUnitInfo> (*instance);
    ASSERT_TRUE (units);
    ASSERT_EQ (units->getProgramListCount(), 1);

    Steinberg::Vst::ProgramListInfo list{};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    ASSERT_EQ (list.programCount, 1);

    Steinberg::Vst::String128 name{};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (
                   reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))),
               "Default Settings");
}

struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet input, output, sidechain;
};

// Every process call through the VST3 wrapper, with parameter changes the host delivers inside
// each call, allocates and frees nothing: not our code, nor the framework's around it.
TEST_F (HostedProcess, ProcessCallsAllocateNothing)
{
    ASSERT_NE (description, nullptr);
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto off = juce::AudioChannelSet::disabled();

    const LayoutCase cases[] = {
        {"stereo", stereo, stereo, off},
        {"stereo with side-chain", stereo, stereo, stereo},
        {"mono", mono, mono, off},
        {"mono with mono side-chain", mono, mono, mono},
        {"mono in, stereo out, side-chain", mono, stereo, stereo},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = velto::test::createBundleInstance (*description);
        ASSERT_NE (instance, nullptr);

        ASSERT_TRUE (arrange (*instance, c.input, c.output, c.sidechain));

        std::vector<Steinberg::Vst::ParamID> changed;

        for (const auto* name : {"Band 1 Enabled", "Band 1 Gain", "Band 1 Frequency", "Band 2 Dynamic",
                                 "Band 2 External Sidechain", "Output Gain L", "Input Gain R"})
            if (auto* p =
                    dynamic_cast<juce::HostedAudioProcessorParameter*> (findParameter (*instance, name)))
                changed.push_back ((Steinberg::Vst::ParamID)p->getParameterID().getLargeIntValue());

        ASSERT_EQ (changed.size(), 7u);
        instance->prepareToPlay (sampleRate, blockSize);

        auto processor = queryComponent<Steinberg::Vst::IAudioProcessor> (*instance);
        ASSERT_TRUE (processor);

        HostBus input (c.input.size()), sidechain (std::max (1, c.sidechain.size())),
            output (c.output.size());
        Steinberg::Vst::AudioBusBuffers inputs[] = {input.buffers, sidechain.buffers};
        FixedParameterChanges changes (changed.size());

        auto data = blockData (inputs, c.sidechain.isDisabled() ? 1 : 2, &output.buffers);
        data.inputParameterChanges = &changes;

        std::size_t allocations = 0, deletions = 0;
        constexpr int blocks = 64;

        for (int block = 0; block < blocks; ++block)
        {
            input.fill (block);
            sidechain.fill (block);
            changes.clear();

            for (size_t k = 0; k < changed.size(); ++k)
                changes.add (changed[k], (Steinberg::int32) (k * 37), (double)((block + (int)k) % 5) / 4.0);

            const velto::test::AllocationCounter counter;
            const auto result = processor->process (data);
            allocations += counter.getCount();
            deletions += counter.getDeletionCount();
            ASSERT_EQ (result, Steinberg::kResultOk);
        }

        instance->releaseResources();
        EXPECT_EQ (allocations, 0u) << "in " << blocks << " process calls";
        EXPECT_EQ (deletions, 0u) << "in " << blocks << " process calls";
    }
}

struct MismatchCase
{
    const char* name;
    bool monoArrangement;
    int inputChannels, outputChannels;
    int nullInput, nullOutput; // a channel the host leaves unconnected, or -1
};

// A host may hand process other channel counts than the arrangement in force (Ardour after a
// refused arrangement, on a mono track with strict I/O) or leave a pin unconnected. Every
// output channel that has an input to come from is processed audio, never silence.
TEST_F (HostedProcess, ChannelsOtherThanTheArrangementAreProcessed)
{
    ASSERT_NE (description, nullptr);

    const MismatchCase cases[] = {
        {"stereo arrangement, mono output", false, 2, 1, -1, -1},
        {"stereo arrangement, mono input", false, 1, 2, -1, -1},
        {"stereo arrangement, second input unconnected", false, 2, 2, 1, -1},
        {"stereo arrangement, second output unconnected", false, 2, 2, -1, 1},
        {"mono arrangement, stereo buffers", true, 2, 2, -1, -1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = velto::test::createBundleInstance (*description);
        ASSERT_NE (instance, nullptr);

        if (c.monoArrangement)
        {
            ASSERT_TRUE (arrange (*instance, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
        }

        // -12 dB on the first output channel shows the module's processing, not a pass-through.
        if (auto* gain = findParameter (*instance, "Output Gain L"))
            gain->setValueNotifyingHost (0.25f);

        prepareAndDeliverChanges (*instance);

        auto processor = queryComponent<Steinberg::Vst::IAudioProcessor> (*instance);
        ASSERT_TRUE (processor);

        HostBus input (c.inputChannels, c.nullInput), output (c.outputChannels, c.nullOutput);

        auto data = blockData (&input.buffers, 1, &output.buffers);

        double inputLevel = 0.0, firstOutputLevel = 0.0;
        constexpr int blocks = 20, settled = 10;

        for (int block = 0; block < blocks; ++block)
        {
            input.fill (block);
            ASSERT_EQ (processor->process (data), Steinberg::kResultOk);

            for (auto& channel : output.samples)
                for (auto sample : channel)
                    ASSERT_TRUE (std::isfinite (sample));

            if (block >= settled)
            {
                inputLevel += rms (input.samples[0].data(), blockSize);
                firstOutputLevel += rms (output.samples[0].data(), blockSize);
            }
        }

        instance->releaseResources();
        EXPECT_NEAR (20.0 * std::log10 (firstOutputLevel / inputLevel), -12.0, 0.1);
    }
}
} // namespace

namespace
{
constexpr float outputMarker = 0.123f;

// A loud tone where a host channel beyond the arrangement has something: heard, it would move a
// band that listens to the side-chain.
float inputMarker (int sampleIndex)
{
    return 1.8f * sine (sampleIndex);
}

struct ChannelCountCase
{
    const char* name;
    juce::AudioChannelSet input, output, sidechain; // the arrangement in force
    int hostInputs, hostOutputs, hostSidechain;     // what the host hands; -1: no side-chain bus
    bool sidechainHeard = false;                    // the arranged side-chain carries the tone
    int sidechainDroppedAt = -1; // from this block on the host hands one side-chain channel fewer
};

enum class Expected
{
    processed,
    silence
};

// The channels the host hands a bus, every one of them holding a marker before each call, and
// the first `arranged` of the inputs the test signal.
struct MarkedBus
{
    MarkedBus (int channels, int arrangedChannels) : bus (std::max (0, channels)), arranged (arrangedChannels)
    {
    }

    void fill (int block, bool output, bool silentSignal)
    {
        for (size_t ch = 0; ch < bus.samples.size(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                bus.samples[ch][(size_t)i] = output                ? outputMarker
                                             : (int)ch >= arranged ? inputMarker (block * blockSize + i)
                                             : silentSignal        ? 0.0f
                                                                   : sine (block * blockSize + i);
    }

    HostBus bus;
    int arranged;
};
} // namespace

// A host may hand a bus more or fewer channels than the arrangement in force. An output channel
// beyond the arrangement is silence, never what the host left in its buffer; an input channel
// beyond it is not heard, and one the host does not hand is heard as silence. Every output
// channel is checked; a band that listens to the side-chain's right shows what it heard.
TEST_F (HostedProcess, HostChannelsBeyondTheArrangementAreSilenceAndUnheard)
{
    ASSERT_NE (description, nullptr);
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto off = juce::AudioChannelSet::disabled();

    const ChannelCountCase cases[] = {
        {"stereo, three outputs", stereo, stereo, off, 2, 3, -1},
        {"stereo, four inputs and outputs", stereo, stereo, off, 4, 4, -1},
        {"stereo, one output", stereo, stereo, off, 2, 1, -1},
        {"stereo, one input", stereo, stereo, off, 1, 2, -1},
        {"mono, two inputs and outputs", mono, mono, off, 2, 2, -1},
        {"mono, one input and three outputs", mono, mono, off, 1, 3, -1},
        {"mono in, stereo out, three outputs", mono, stereo, off, 1, 3, -1},
        {"stereo side-chain, three side-chain channels", stereo, stereo, stereo, 2, 2, 3},
        {"stereo side-chain, one side-chain channel", stereo, stereo, stereo, 2, 2, 1},
        {"mono side-chain, two side-chain channels", stereo, stereo, mono, 2, 2, 2},
        {"side-chain off, two side-chain channels", stereo, stereo, off, 2, 2, 2},
        {"mono, mono side-chain, two of each, three outputs", mono, mono, mono, 2, 3, 2},
        // The band does listen: the tone on the arranged side-chain cuts the right output.
        {"stereo side-chain carrying the tone", stereo, stereo, stereo, 2, 2, 2, true},
        // The channel it listens to goes missing: what is left of it in the module must not be
        // heard, so the cut lets go.
        {"stereo side-chain, its right dropped", stereo, stereo, stereo, 2, 2, 2, true, 20},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = velto::test::createBundleInstance (*description);
        ASSERT_NE (instance, nullptr);

        ASSERT_TRUE (arrange (*instance, c.input, c.output, c.sidechain));

        // -12 dB on the first output channel shows the module's processing. Band 2, a bell at the
        // tone that listens to the side-chain's right, would cut it by up to 24 dB if it heard
        // the marker.
        const std::pair<const char*, float> settings[] = {
            {"Output Gain L", 0.25f},
            {"Band 2 Present", 1.0f},
            {"Band 2 Enabled", 1.0f},
            {"Band 2 Dynamic", 1.0f},
            {"Band 2 External Sidechain", 1.0f},
            {"Band 2 Placement", 0.5f},
            {"Band 2 Auto Threshold", 0.0f},
            {"Band 2 Dynamic Threshold", 0.0f},
            {"Band 2 Dynamic Range", 1.0f},
        };

        for (const auto& [name, value] : settings)
            if (auto* p = findParameter (*instance, name))
                p->setValueNotifyingHost (value);

        if (auto* freq = findParameter (*instance, "Band 2 Frequency"))
            freq->setValueNotifyingHost (freq->getValueForText ("1000"));

        prepareAndDeliverChanges (*instance);

        auto processor = queryComponent<Steinberg::Vst::IAudioProcessor> (*instance);
        ASSERT_TRUE (processor);

        MarkedBus input (c.hostInputs, c.input.size()), output (c.hostOutputs, 0),
            sidechain (c.hostSidechain, c.sidechain.size());
        Steinberg::Vst::AudioBusBuffers inputs[] = {input.bus.buffers, sidechain.bus.buffers};

        auto data = blockData (inputs, c.hostSidechain < 0 ? 1 : 2, &output.bus.buffers);

        // The processed channels: the arranged outputs, each fed by an arranged input of its own
        // or, from a mono input, by the first.
        std::vector<Expected> expected;
        std::vector<double> outputLevel ((size_t)c.hostOutputs, 0.0);
        double inputLevel = 0.0;

        for (int ch = 0; ch < c.hostOutputs; ++ch)
        {
            const auto fed = ch < c.output.size() && (ch < std::min (c.input.size(), c.hostInputs) ||
                                                      (c.input.size() == 1 && ch == 1));
            expected.push_back (fed ? Expected::processed : Expected::silence);
        }

        // Long enough after a drop for a cut to let go.
        const auto blocks = c.sidechainDroppedAt < 0 ? 20 : 200;
        const auto settled = blocks - 10;
        // Per output channel: samples still holding the marker, and samples that are not what
        // the channel should hold (silence, or a finite sample).
        std::vector<int> marked ((size_t)c.hostOutputs, 0), wrong ((size_t)c.hostOutputs, 0);

        for (int block = 0; block < blocks; ++block)
        {
            if (block == c.sidechainDroppedAt)
                --inputs[1].numChannels;

            input.fill (block, false, false);
            sidechain.fill (block, false, !c.sidechainHeard);
            output.fill (block, true, false);
            ASSERT_EQ (processor->process (data), Steinberg::kResultOk);

            for (int ch = 0; ch < c.hostOutputs; ++ch)
            {
                const auto& samples = output.bus.samples[(size_t)ch];

                for (const auto sample : samples)
                {
                    marked[(size_t)ch] += sample == outputMarker ? 1 : 0;
                    wrong[(size_t)ch] +=
                        (expected[(size_t)ch] == Expected::silence ? sample != 0.0f : !std::isfinite (sample))
                            ? 1
                            : 0;
                }

                if (block >= settled)
                    outputLevel[(size_t)ch] += rms (samples.data(), blockSize);
            }

            if (block >= settled)
                inputLevel += rms (input.bus.samples[0].data(), blockSize);
        }

        for (int ch = 0; ch < c.hostOutputs; ++ch)
        {
            EXPECT_EQ (marked[(size_t)ch], 0) << "output " << ch << " kept what the host left there";
            EXPECT_EQ (wrong[(size_t)ch], 0)
                << "output " << ch
                << (expected[(size_t)ch] == Expected::silence ? " is not silent" : " is not finite");
        }

        instance->releaseResources();

        for (int ch = 0; ch < c.hostOutputs; ++ch)
        {
            if (expected[(size_t)ch] != Expected::processed)
                continue;

            const auto gainDb = 20.0 * std::log10 (outputLevel[(size_t)ch] / inputLevel);

            if (ch == 1 && c.sidechainHeard && c.sidechainDroppedAt < 0)
                EXPECT_LT (gainDb, -6.0) << "output " << ch;
            else
                EXPECT_NEAR (gainDb, ch == 0 ? -12.0 : 0.0, 0.1) << "output " << ch;
        }
    }
}
