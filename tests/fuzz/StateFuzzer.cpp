// Plug-in state bytes, as a host hands them back from its project: setStateInformation on a
// real processor, a few blocks of audio, then the saved state loaded back.
#include "editor/preferences/UiConfig.h"
#include "processor/PluginState.h"
#include "tests/fuzz/FuzzSupport.h"

#include <climits>
#include <cstring>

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

#ifdef VELTO_FUZZ_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

/** Most mutations go to the text inside the state's wrapper, with the wrapper's length kept
    right: a text that grew would otherwise be cut short at its old length and never parse, so
    the fuzzer would hardly reach past the XML reader. The rest mutate the bytes as they are,
    the wrapper included. */
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    constexpr juce::uint32 stateMagic = 0x21324356;
    constexpr size_t wrapper = 8;

    if (seed % 8 != 0 && size > wrapper && maxSize > wrapper &&
        juce::ByteOrder::littleEndianInt (data) == stateMagic)
    {
        const auto textSize = LLVMFuzzerMutate (data + wrapper, size - wrapper, maxSize - wrapper);
        const auto length = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (textSize));
        std::memcpy (data + 4, &length, sizeof (length));
        return wrapper + textSize;
    }

    return LLVMFuzzerMutate (data, size, maxSize);
}
#endif

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ensureMessageThread();
    static StateTarget target;
    target.run (data, size);
    return 0;
}
