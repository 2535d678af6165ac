/*
 * Checks a plug-in bundle from the host's side: its scanned description, its buses and parameter
 * table, the audio it returns and the state it saves. The suite scans the bundle once and shares
 * that description, while each test that needs a running plug-in creates its own instances from
 * it, so parameter edits do not carry over between tests. Parameters are found by position or by
 * displayed name and set as normalised values from 0 to 1.
 */
#include "tests/support/HostedBundle.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
class HostedPlugin : public testing::Test
{
protected:
    static void SetUpTestSuite() { description = velto::test::scanBundle(); }

    static void TearDownTestSuite() { description.reset(); }

    // Needs the description from the suite's set-up, which it dereferences unchecked. The caller
    // owns the new instance and tests it for null.
    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        return velto::test::createBundleInstance (*description);
    }

    // An unknown name records a failure but does not stop the test; the -1 returned lies outside
    // the normalised range, so it cannot pass for a real value.
    static float parameterValue (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p->getValue();

        ADD_FAILURE() << "no parameter " << name;
        return -1.0f;
    }

    // Unlike parameterValue, this reports nothing for an unknown name: the caller has to handle
    // the null.
    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p;

        return nullptr;
    }

    static inline std::unique_ptr<juce::PluginDescription> description;
};

TEST_F (HostedPlugin, FactoryIdentity)
{
    EXPECT_EQ (description->name, "Velto EQ");
    EXPECT_EQ (description->manufacturerName, "Velto Audio");
    EXPECT_EQ (description->version, "0.1.5");
    EXPECT_TRUE (description->category.contains ("EQ")) << description->category;
    EXPECT_TRUE (description->category.contains ("Fx")) << description->category;
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->pluginFormatName, "VST3");
}

TEST_F (HostedPlugin, BusesAndParameters)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    ASSERT_EQ (instance->getBusCount (true), 2);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance->getBus (true, 1)->isEnabled());

    const auto& parameters = instance->getParameters();
    // This has to be fatal: the table below indexes up to 370, and a shorter list would yield null
    // pointers there.
    ASSERT_EQ (parameters.size(), 371);

    struct Expected
    {
        int index;
        const char* name;
        float normalisedDefault;
    };

    // A sample of positions across the list, so a parameter inserted or removed shifts a name and
    // shows up. The frequency default is a fourth root: 20 / 19980 is about 0.001, which becomes
    // about 0.178.
    const Expected expected[] = {
        { 0, "Band 1 Enabled", 0.0f },
        { 1, "Band 1 Type", 0.25f },
        { 2, "Band 1 Frequency", std::pow (20.0f / 19980.0f, 0.25f) },
        { 3, "Band 1 Gain", 0.5f },
        { 48, "Input Gain L", 0.5f },
        { 53, "Linear Phase", 0.0f },
        { 55, "Gain Range", 1.0f },
        { 56, "Global Bypass", 0.0f },
        { 202, "Band 1 Present", 0.0f },
        { 226, "Character", 0.0f },
        { 299, "Band 1 Auto Threshold", 1.0f },
        { 370, "Band 24 External Sidechain", 0.0f },
    };

    for (const auto& e : expected)
    {
        EXPECT_EQ (parameters[e.index]->getName (100), e.name) << e.index;
        EXPECT_NEAR (parameters[e.index]->getDefaultValue(), e.normalisedDefault, 1e-4f) << e.name;
        EXPECT_NEAR (parameters[e.index]->getValue(), e.normalisedDefault, 1e-4f) << e.name;
    }
}

TEST_F (HostedPlugin, ProcessesAudio)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // Only the left gain is changed, which leaves the right channel as the unity-gain reference.
    auto* outputGain = findParameter (*instance, "Output Gain L");
    ASSERT_NE (outputGain, nullptr);
    outputGain->setValueNotifyingHost (0.25f); // -12 dB

    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    double inEnergy = 0.0, leftEnergy = 0.0, rightEnergy = 0.0;

    for (int block = 0; block < 40; ++block)
    {
        for (int i = 0; i < 512; ++i)
        {
            // The sample index runs on across blocks, so block 1 continues at sample 512 and the
            // tone has no phase jump at block edges.
            const auto x = 0.5f * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (block * 512 + i) / 48000.0);
            buffer.setSample (0, i, static_cast<float> (x));
            buffer.setSample (1, i, static_cast<float> (x));

            // The first ten blocks (5120 samples, about 107 ms) stay out of the sums while the
            // output settles. The input is summed here because processBlock overwrites the buffer.
            if (block >= 10)
                inEnergy += x * x;
        }

        instance->processBlock (buffer, midi);

        if (block >= 10)
            for (int i = 0; i < 512; ++i)
            {
                leftEnergy += buffer.getSample (0, i) * buffer.getSample (0, i);
                rightEnergy += buffer.getSample (1, i) * buffer.getSample (1, i);
            }
    }

    instance->releaseResources();

    // Energy ratios take 10 log10, not 20. The 30 measured blocks hold 15360 samples, or 320 whole
    // cycles of 48 samples.
    EXPECT_NEAR (10.0 * std::log10 (rightEnergy / inEnergy), 0.0, 0.1);
    EXPECT_NEAR (10.0 * std::log10 (leftEnergy / inEnergy), -12.0, 0.1);
}

TEST_F (HostedPlugin, StateRoundTripBetweenInstances)
{
    auto first = createInstance();
    auto second = createInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // Values that lie on the parameters' own steps, so the host's copy equals the plug-in's.
    const std::pair<const char*, float> edits[] = {
        { "Band 3 Gain", 0.75f }, { "Band 7 Present", 1.0f }, { "Character", 0.5f }, { "Band 9 Slope", 1.0f / 3.0f }
    };

    for (const auto& [name, value] : edits)
        findParameter (*first, name)->setValueNotifyingHost (value);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    // Comparing all the parameters, not just the four edited, also catches a restore that disturbs
    // an untouched one.
    for (int i = 0; i < 371; ++i)
        EXPECT_NEAR (second->getParameters()[i]->getValue(), first->getParameters()[i]->getValue(), 1e-5f)
            << first->getParameters()[i]->getName (100);

    // The loop above would also pass if neither instance had taken the edits; this absolute value
    // rules that out for one of them.
    EXPECT_NEAR (parameterValue (*second, "Band 3 Gain"), 0.75f, 1e-3f);
}

// A host's state check: random normalised values, save, other random values, restore. Every
// value the host reads back is the one the saved state holds; a toggle holds only on or off.
TEST_F (HostedPlugin, StateLoadRestoresEveryValueTheStateImplies)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto& parameters = instance->getParameters();
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    juce::Random random (1477);

    std::vector<float> saved;

    for (auto* p : parameters)
    {
        // Keeps the value as requested, before the parameter can round it to a step.
        saved.push_back (random.nextFloat());
        p->setValue (saved.back());
    }

    juce::MemoryBlock state;
    instance->getStateInformation (state);

    // What the plug-in made of the values, as a second host reading the same state sees them.
    auto reader = createInstance();
    ASSERT_NE (reader, nullptr);
    reader->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    // Moves the parameters away from the saved values, so a restore that skips one leaves a
    // visible difference. The reader is left alone as the reference.
    for (auto* p : parameters)
        p->setValue (random.nextFloat());

    instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    int twoStateParameters = 0;

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto name = parameters[i]->getName (100);
        const auto restored = parameters[i]->getValue();
        EXPECT_NEAR (restored, reader->getParameters()[i]->getValue(), 1e-5f) << name;

        if (parameters[i]->isDiscrete() && parameters[i]->getNumSteps() == 2)
        {
            ++twoStateParameters;
            // Compared exactly: a toggle given 0.73 must come back as 1, and one given 0.31 as 0.
            EXPECT_EQ (restored, saved[(size_t)i] >= 0.5f ? 1.0f : 0.0f)
                << name << " saved as " << saved[(size_t)i];
        }
    }

    // Guards against the toggle check passing merely because no parameter reported two steps.
    EXPECT_GT (twoStateParameters, 0);
}
} // namespace
