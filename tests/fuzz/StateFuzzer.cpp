// Plug-in state bytes, as a host hands them back from its project: setStateInformation on a
// real processor, a few blocks of audio, then the saved state loaded back.
#include "editor/preferences/UiConfig.h"
#include "processor/PluginState.h"
#include "tests/fuzz/FuzzSupport.h"

#include <climits>

namespace
{
using namespace velto::fuzz;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

class StateTarget
{
public:
    StateTarget() : signal (2, blockSize) {}

    void run (const uint8_t* data, size_t size)
    {
        auto& processor = fixture.processor;
        fixture.reset();

        processor.setStateInformation (data, static_cast<int> (std::min<size_t> (size, INT_MAX)));
        fixture.checkParameters ("loading the state");

        // The editor reads its settings from the state when it opens.
        velto::parseStoredUiConfig (processor.valueTreeState.state[velto::uiWebConfigProperty].toString());

        // Every input starts from a freshly prepared engine, so a finding replays alone.
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        for (int block = 0; block < 4; ++block)
        {
            fill (block);
            processor.processBlock (signal, midi);
            checkOutput();
        }

        processor.releaseResources();

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        fixture.checkParameters ("loading the state saved from it");

        drainMessages();
    }

private:
    void fill (int block)
    {
        for (int channel = 0; channel < signal.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = block * blockSize + i;
                signal.setSample (channel, i,
                                  n == 0 ? 1.0f
                                         : 0.5f * std::sin (0.05f * static_cast<float> (n * (channel + 1))));
            }
    }

    void checkOutput() const
    {
        for (int channel = 0; channel < signal.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                if (!std::isfinite (signal.getSample (channel, i)))
                    fail ("the output is not finite after loading the state");
    }

    ProcessorFixture fixture;
    juce::AudioBuffer<float> signal;
    juce::MidiBuffer midi;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ensureMessageThread();
    static StateTarget target;
    target.run (data, size);
    return 0;
}
