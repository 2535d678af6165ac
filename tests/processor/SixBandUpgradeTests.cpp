#include "processor/ParameterIds.h"
#include "processor/PluginState.h"
#include "tests/support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

// A state of the six-band layout gets its bands' "present" flags twice: once as entries of the
// loaded tree, and again through the parameters after the tree is live. Either alone gives the
// right final values, so each is checked where the other cannot cover for it.
namespace
{
using namespace velto::test;

// Entries a six-band state might hold: band 1 switched off, a stray flag on band 8, and an
// enabled flag that the upgrade must leave alone.
const char* const sixBandState = "<Parameters>"
                                 "<PARAM id=\"band1_present\" value=\"0\"/>"
                                 "<PARAM id=\"band8_present\" value=\"1\"/>"
                                 "<PARAM id=\"band9_enabled\" value=\"1\"/>"
                                 "<PARAM id=\"band1_gain\" value=\"3\"/>"
                                 "</Parameters>";

double expectedPresent (int band)
{
    return band <= 6 ? 1.0 : 0.0;
}

TEST (SixBandUpgrade, SetsEveryBandsPresentEntryInTheTree)
{
    const auto xml = juce::parseXML (sixBandState);
    ASSERT_NE (xml, nullptr);
    auto tree = juce::ValueTree::fromXml (*xml);
    velto::upgradeSixBandState (tree);

    for (int band = 1; band <= velto::numBands; ++band)
    {
        SCOPED_TRACE ("band " + juce::String (band));
        const auto id = velto::bandPresentId (band);
        std::vector<double> values;

        for (const auto& child : tree)
            if (child["id"].toString() == id)
                values.push_back (static_cast<double> (child["value"]));

        EXPECT_EQ (values, std::vector<double>{expectedPresent (band)});
        EXPECT_EQ (static_cast<bool> (tree[juce::Identifier (id)]), band <= 6);

        if (band > 6)
        {
            EXPECT_FALSE (static_cast<bool> (tree.getProperty (velto::bandEnabledId (band), true)));
        }
    }

    EXPECT_EQ (static_cast<double> (tree.getChildWithProperty ("id", "band9_enabled")["value"]), 1.0);
    EXPECT_EQ (static_cast<double> (tree.getChildWithProperty ("id", "band1_gain")["value"]), 3.0);
}

// Records every value the host is told, per parameter index.
struct HostRecord : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        heard[index].push_back (value);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::map<int, std::vector<float>> heard;
};

TEST (SixBandUpgrade, TheHostIsToldEveryBandsPresentValueAndNoOther)
{
    // The instance shows the opposite of what the upgrade must give on a few bands, and already
    // shows it on others: loading the tree tells the host nothing of those.
    VeltoLmAudioProcessor processor;
    setParameter (processor, velto::bandPresentId (2), 0.0f);
    setParameter (processor, velto::bandPresentId (10), 1.0f);
    setParameter (processor, velto::bandPresentId (24), 1.0f);
    setParameter (processor, velto::bandPresentId (3), 1.0f);
    setParameter (processor, velto::bandPresentId (12), 0.0f);

    HostRecord host;
    processor.addListener (&host);
    const auto block = makeStateBlock (sixBandState);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    processor.removeListener (&host);

    for (int band = 1; band <= velto::numBands; ++band)
    {
        SCOPED_TRACE ("band " + juce::String (band));
        const auto id = velto::bandPresentId (band);
        const auto expected = static_cast<float> (expectedPresent (band));
        auto* parameter = processor.valueTreeState.getParameter (id);
        ASSERT_NE (parameter, nullptr);

        EXPECT_FLOAT_EQ (getParameter (processor, id), expected);

        // Told at least once, and never a value the state's own entry held before the upgrade.
        const auto& heard = host.heard[parameter->getParameterIndex()];
        EXPECT_FALSE (heard.empty());

        for (const auto value : heard)
            EXPECT_FLOAT_EQ (value, expected);
    }
}
} // namespace
