#include "tests/support/HostedBundle.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using velto::test::pumpUntil;

bool isToggle (const juce::AudioProcessorParameter& p)
{
    return p.getText (1.0f, 100) == "On";
}

bool isOffOrOn (const juce::AudioProcessorParameter& p)
{
    return p.getValue() == 0.0f || p.getValue() == 1.0f;
}

/** How far a restored value may lie from the value read before saving: none for a toggle, which
    holds only off or on; one step for a choice, since a host keeps the value it set while the
    module holds the choice it stands for; the validator's 0.1 elsewhere, where snapping to a
    real interval moves a skewed position by up to that much. */
float tolerance (const juce::AudioProcessorParameter& p)
{
    if (isToggle (p))
        return 0.0f;

    if (p.isDiscrete() && p.getNumSteps() > 1)
        return 1.0f / static_cast<float> (p.getNumSteps() - 1);

    return 0.1f;
}

class ParameterRestore : public testing::Test
{
protected:
    static void SetUpTestSuite() { description = velto::test::scanBundle(); }

    static void TearDownTestSuite() { description.reset(); }

    void SetUp() override { ASSERT_NE (description, nullptr); }

    /** A fresh instance and its toggles. The host replays its own copy of an edit the module
        sent back a frame later, so a check that sets a toggle again at once starts afresh. */
    void makeInstance()
    {
        toggles.clear();
        instance = velto::test::createBundleInstance (*description);
        ASSERT_NE (instance, nullptr);

        for (auto* p : instance->getParameters())
            if (isToggle (*p))
                toggles.push_back (p);

        ASSERT_FALSE (toggles.empty());
    }

    /** Waits for the module to tell the host what every toggle it set now holds. */
    bool togglesSettle()
    {
        return pumpUntil (
            [this] {
                return std::all_of (toggles.begin(), toggles.end(), [] (auto* p) { return isOffOrOn (*p); });
            });
    }

    static inline std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::vector<juce::AudioProcessorParameter*> toggles;
};

TEST_F (ParameterRestore, TogglesSetBetweenTheirStepsReadBackOffOrOn)
{
    const std::pair<float, float> cases[] = {{0.01f, 0.0f}, {0.650773f, 1.0f}, {0.4999f, 0.0f}, {0.5f, 1.0f}};

    for (const auto& [set, expected] : cases)
    {
        SCOPED_TRACE (set);
        ASSERT_NO_FATAL_FAILURE (makeInstance());

        for (auto* p : toggles)
            p->setValue (set);

        ASSERT_TRUE (togglesSettle());

        for (auto* p : toggles)
            EXPECT_EQ (p->getValue(), expected) << p->getName (100);
    }
}

// The validator's state check for every parameter: random values left by an earlier check,
// read, save, other random values, restore, and each value must come back as it was read.
TEST_F (ParameterRestore, RestoringAStateBringsBackEveryValueReadBeforeSaving)
{
    ASSERT_NO_FATAL_FAILURE (makeInstance());
    const auto& parameters = instance->getParameters();

    for (const auto seed : {1, 1477, 65077, 2027})
    {
        SCOPED_TRACE (seed);
        juce::Random random (seed);

        for (auto* p : parameters)
            p->setValue (random.nextFloat());

        ASSERT_TRUE (togglesSettle());

        std::vector<float> read;

        for (auto* p : parameters)
            read.push_back (p->getValue());

        juce::MemoryBlock state;
        instance->getStateInformation (state);

        for (auto* p : parameters)
            p->setValue (random.nextFloat());

        instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        for (int i = 0; i < parameters.size(); ++i)
        {
            auto* p = parameters[i];
            EXPECT_NEAR (p->getValue(), read[(size_t)i], tolerance (*p)) << p->getName (100);
        }
    }
}
} // namespace
