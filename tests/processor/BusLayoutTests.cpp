/*
 * Checks the bus arrangements the processor accepts from a host and the ones it declares itself.
 * The first test passes a table of layouts straight to isBusesLayoutSupported without applying
 * them, and the second reads the buses of a freshly built processor. Neither prepares the
 * processor or runs audio.
 */
#include "processor/VeltoLmAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

struct LayoutCase
{
    const char* name;
    juce::Array<Set> inputs;
    juce::Array<Set> outputs;
    bool accepted;
};

TEST (BusLayouts, AcceptedAndRefused)
{
    const auto mono = Set::mono();
    const auto stereo = Set::stereo();
    const auto none = Set::disabled();

    // Accepted rows keep the main width or widen mono to stereo, with a side-chain that is absent,
    // disabled, mono or stereo. Narrowing stereo to mono is refused.
    const LayoutCase cases[] = {
        { "mono to mono", { mono }, { mono }, true },
        { "stereo to stereo", { stereo }, { stereo }, true },
        { "mono to stereo", { mono }, { stereo }, true },
        { "stereo to mono", { stereo }, { mono }, false },
        { "disabled main input", { none }, { stereo }, false },
        { "surround main", { Set::create5point1() }, { Set::create5point1() }, false },
        { "stereo with disabled side-chain", { stereo, none }, { stereo }, true },
        { "stereo with mono side-chain", { stereo, mono }, { stereo }, true },
        { "mono to stereo with stereo side-chain", { mono, stereo }, { stereo }, true },
        { "quadraphonic side-chain", { stereo, Set::quadraphonic() }, { stereo }, false },
        { "three input buses", { stereo, stereo, stereo }, { stereo }, false },
        { "two output buses", { stereo }, { stereo, stereo }, false },
        { "no output bus", { stereo }, {}, false },
    };

    const VeltoLmAudioProcessor processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}

TEST (BusLayouts, DeclaredBuses)
{
    const VeltoLmAudioProcessor processor;

    // Asserted, not expected, because the lines below dereference the buses at these indices.
    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabled());
    // The side-chain starts disabled and so has no channels yet, which is why its default layout
    // is checked instead of its current one.
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled());
    EXPECT_EQ (processor.getBus (true, 1)->getDefaultLayout(), Set::stereo());
}
} // namespace
