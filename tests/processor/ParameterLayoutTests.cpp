/*
 * Pins down the parameter list a host sees: positions, ids, names, ranges, defaults, steps and
 * choice texts. Fixture tests start from a fresh processor and compare its parameters with literal
 * values, so a reordered or renamed parameter fails here. Position formulas for the bands
 * complement the sampled table. Further tests check that toggles snap when set, that the snapped
 * value is the one saved, and how band ids are spelled.
 */
#include "processor/VeltoLmAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
// One row of the layout. Values are real ones, not normalised; for a choice they are indexes, so
// five choices run from 0 to 4.
struct ExpectedParameter
{
    // Position in the processor's parameter array, counted from 0.
    int index;
    const char* id;
    const char* name;
    float start, end, defaultValue;
    int numChoices; // 0 for float and bool parameters
};

// Host positions are the contract with every saved host project: a sample of each run of
// the creation order, including its first and last entries.
const ExpectedParameter expectedParameters[] = {
    { 0, "band1_enabled", "Band 1 Enabled", 0, 1, 0, 0 },
    { 1, "band1_type", "Band 1 Type", 0, 4, 1, 5 },
    { 2, "band1_freq", "Band 1 Frequency", 20, 20000, 40, 0 },
    { 3, "band1_gain", "Band 1 Gain", -24, 24, 0, 0 },
    { 4, "band1_q", "Band 1 Q", 0.1f, 40, 1, 0 },
    { 5, "band1_solo", "Band 1 Solo", 0, 1, 0, 0 },
    { 6, "band1_slope", "Band 1 Slope", 0, 3, 0, 4 },
    { 7, "band1_placement", "Band 1 Placement", 0, 4, 0, 5 },
    { 41, "band6_type", "Band 6 Type", 0, 4, 2, 5 },
    { 42, "band6_freq", "Band 6 Frequency", 20, 20000, 10000, 0 },
    { 47, "band6_placement", "Band 6 Placement", 0, 4, 0, 5 },
    { 48, "input_gain_l", "Input Gain L", -24, 24, 0, 0 },
    { 49, "input_gain_r", "Input Gain R", -24, 24, 0, 0 },
    { 50, "output_gain_l", "Output Gain L", -24, 24, 0, 0 },
    { 51, "output_gain_r", "Output Gain R", -24, 24, 0, 0 },
    { 52, "phase_invert", "Phase Invert", 0, 1, 0, 0 },
    { 53, "eq_mode", "Linear Phase", 0, 1, 0, 2 },
    { 54, "theme", "UI Theme", 0, 1, 0, 2 },
    { 55, "gain_range", "Gain Range", 0, 1, 1, 2 },
    { 56, "global_bypass", "Global Bypass", 0, 1, 0, 0 },
    { 57, "auto_gain", "Auto Gain", 0, 1, 0, 0 },
    { 58, "band7_enabled", "Band 7 Enabled", 0, 1, 0, 0 },
    { 59, "band7_type", "Band 7 Type", 0, 4, 0, 5 },
    { 60, "band7_freq", "Band 7 Frequency", 20, 20000, 60, 0 },
    { 83, "band10_type", "Band 10 Type", 0, 4, 0, 5 },
    { 84, "band10_freq", "Band 10 Frequency", 20, 20000, 350, 0 },
    { 196, "band24_freq", "Band 24 Frequency", 20, 20000, 19000, 0 },
    { 201, "band24_placement", "Band 24 Placement", 0, 4, 0, 5 },
    { 202, "band1_present", "Band 1 Present", 0, 1, 0, 0 },
    { 225, "band24_present", "Band 24 Present", 0, 1, 0, 0 },
    { 226, "character_mode", "Character", 0, 2, 0, 3 },
    { 227, "band1_dynamic", "Band 1 Dynamic", 0, 1, 0, 0 },
    { 228, "band1_dyn_range", "Band 1 Dynamic Range", 0, 24, 6, 0 },
    { 229, "band1_dyn_threshold", "Band 1 Dynamic Threshold", -60, 0, -24, 0 },
    { 296, "band24_dynamic", "Band 24 Dynamic", 0, 1, 0, 0 },
    { 298, "band24_dyn_threshold", "Band 24 Dynamic Threshold", -60, 0, -24, 0 },
    { 299, "band1_dyn_auto", "Band 1 Auto Threshold", 0, 1, 1, 0 },
    { 322, "band24_dyn_auto", "Band 24 Auto Threshold", 0, 1, 1, 0 },
    { 323, "band1_dyn_upward", "Band 1 Upward Compression", 0, 1, 0, 0 },
    { 346, "band24_dyn_upward", "Band 24 Upward Compression", 0, 1, 0, 0 },
    { 347, "band1_dyn_ext", "Band 1 External Sidechain", 0, 1, 0, 0 },
    { 370, "band24_dyn_ext", "Band 24 External Sidechain", 0, 1, 0, 0 },
};

class ParameterLayoutTest : public testing::Test
{
protected:
    // Must stay above parameters, which is bound to this object's list; members are initialised in
    // the order of declaration.
    VeltoLmAudioProcessor processor;
    const juce::Array<juce::AudioProcessorParameter*>& parameters = processor.getParameters();
};

// 24 bands with 15 parameters each make 360, and 11 global ones bring the total to 371.
TEST_F (ParameterLayoutTest, HostSeesExactly371Parameters) { EXPECT_EQ (parameters.size(), 371); }

TEST_F (ParameterLayoutTest, IndexesIdentifiersNamesRangesAndDefaults)
{
    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.id);
        // Array's index operator gives null for a position past the end, so a list that is too
        // short ends in the assertion below instead of a bad read.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[expected.index]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), expected.id);
        // 100 is the length limit for the name, far more than the table's longest, so nothing is
        // cut off.
        EXPECT_EQ (ranged->getName (100), expected.name);
        // Hosts on some formats see the version hint, so a changed hint is treated as a change of
        // layout too.
        EXPECT_EQ (ranged->getVersionHint(), 0);
        EXPECT_TRUE (ranged->getLabel().isEmpty());

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);
        // getDefaultValue is normalised, so it is turned back into real units before it is
        // compared with the table.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), expected.defaultValue);

        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
        // A parameter that is not a choice counts as 0, which also catches a choice that became a
        // plain float or the reverse.
        EXPECT_EQ (choice != nullptr ? choice->choices.size() : 0, expected.numChoices);
    }
}

TEST_F (ParameterLayoutTest, EveryBandHasItsFifteenParametersInTheHostOrder)
{
    const char* suffixes[] = { "_enabled", "_type", "_freq", "_gain", "_q", "_solo", "_slope", "_placement" };

    for (int band = 1; band <= 24; ++band)
    {
        // The first eight parameters of a band lie together, but the globals at 48 to 57 split the
        // bands. Band 6 starts at 8 * 5 = 40, band 7 at 58 and band 24 at 58 + 8 * 17 = 194.
        const auto base = band <= 6 ? 8 * (band - 1) : 58 + 8 * (band - 7);

        for (int i = 0; i < 8; ++i)
        {
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[base + i]);
            ASSERT_NE (p, nullptr);
            EXPECT_EQ (p->getParameterID(), "band" + juce::String (band) + suffixes[i]);
        }

        const auto idAt = [this] (int index)
        { return dynamic_cast<juce::RangedAudioParameter*> (parameters[index])->getParameterID(); };

        // The later additions are grouped by kind, not by band. Present toggles fill 202 to 225,
        // and 226 belongs to character_mode.
        EXPECT_EQ (idAt (201 + band), velto::bandPresentId (band));
        // Three dynamics parameters per band are interleaved: band 1 takes 227 to 229 and band 24
        // takes 296 to 298.
        EXPECT_EQ (idAt (227 + 3 * (band - 1)), velto::bandDynamicId (band));
        EXPECT_EQ (idAt (228 + 3 * (band - 1)), velto::bandDynRangeId (band));
        EXPECT_EQ (idAt (229 + 3 * (band - 1)), velto::bandDynThresholdId (band));
        // The last three kinds are runs of 24 again, starting at 299, 323 and 347 and ending at
        // 370.
        EXPECT_EQ (idAt (298 + band), velto::bandDynAutoId (band));
        EXPECT_EQ (idAt (322 + band), velto::bandDynUpwardId (band));
        EXPECT_EQ (idAt (346 + band), velto::bandDynExtId (band));
    }
}

TEST_F (ParameterLayoutTest, ChoiceTexts)
{
    // Returns a copy of the texts. The cast result is used unchecked, so the id must name a choice
    // parameter.
    const auto choicesOf = [this] (const char* id)
    { return dynamic_cast<juce::AudioParameterChoice*> (processor.valueTreeState.getParameter (id))->choices; };

    // The order matters as much as the words: a parameter's value is the index, so swapping two
    // texts would give existing values another meaning.
    EXPECT_EQ (choicesOf ("band3_type"),
               juce::StringArray ({ "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut" }));
    EXPECT_EQ (choicesOf ("band3_slope"), juce::StringArray ({ "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" }));
    EXPECT_EQ (choicesOf ("band3_placement"), juce::StringArray ({ "Stereo", "Left", "Right", "Mid", "Side" }));
    EXPECT_EQ (choicesOf ("eq_mode"), juce::StringArray ({ "Zero Latency", "Linear Phase" }));
    EXPECT_EQ (choicesOf ("theme"), juce::StringArray ({ "Light", "Dark" }));
    EXPECT_EQ (choicesOf ("gain_range"), juce::StringArray ({ "12 dB", "24 dB" }));
    EXPECT_EQ (choicesOf ("character_mode"), juce::StringArray ({ "Clean", "Tube", "Discrete" }));
}

TEST_F (ParameterLayoutTest, ValuesSnapToTheirIntervalsAndFrequencyIsSkewed)
{
    auto* freq = processor.valueTreeState.getParameter ("band2_freq");
    auto* gain = processor.valueTreeState.getParameter ("band2_gain");
    auto* q = processor.valueTreeState.getParameter ("band2_q");

    // The normalised position is the fraction of the range raised to the skew. For 1000 Hz that is
    // (980 / 19980) to the power 0.25, about 0.47, so the lowest 5 percent of the range takes up
    // almost half the travel.
    EXPECT_NEAR (freq->convertTo0to1 (1000.0f), std::pow ((1000.0f - 20.0f) / 19980.0f, 0.25f), 1e-6);
    // Going there and back snaps to the interval: 1234.4 with a step of 1 becomes 1234.
    EXPECT_FLOAT_EQ (freq->convertFrom0to1 (freq->convertTo0to1 (1234.4f)), 1234.0f);
    // 3.14 lands on the 0.1 grid as 3.1. The tolerance is there because such steps have no exact
    // float form.
    EXPECT_NEAR (gain->convertFrom0to1 (gain->convertTo0to1 (3.14f)), 3.1f, 1e-5);
    EXPECT_NEAR (q->convertFrom0to1 (q->convertTo0to1 (1.234f)), 1.23f, 1e-5);
}

TEST_F (ParameterLayoutTest, StepsAndSkewsOfEveryKindOfRange)
{
    struct Case
    {
        const char* id;
        float interval, skew;
    };

    // Band 12 stands for the others here; the table takes one parameter of each kind. Choices and
    // toggles move in steps of 1 without skew.
    const Case cases[] = {
        { "band12_freq", 1.0f, 0.25f },         { "band12_gain", 0.1f, 1.0f },    { "band12_q", 0.01f, 0.5f },
        { "band12_dyn_range", 0.1f, 1.0f },     { "output_gain_r", 0.1f, 1.0f },  { "band12_type", 1.0f, 1.0f },
        { "band12_dyn_threshold", 0.1f, 1.0f }, { "band12_solo", 1.0f, 1.0f },    { "character_mode", 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto& range = processor.valueTreeState.getParameter (c.id)->getNormalisableRange();
        EXPECT_EQ (range.interval, c.interval);
        EXPECT_EQ (range.skew, c.skew);
        EXPECT_FALSE (range.symmetricSkew);
    }
}

TEST_F (ParameterLayoutTest, AFreshInstanceHasNoBandInUse)
{
    // Reads the atomic that holds the real value, not the normalised one.
    const auto value = [this] (const juce::String& id)
    { return processor.valueTreeState.getRawParameterValue (id)->load(); };

    for (int band = 1; band <= velto::numBands; ++band)
    {
        SCOPED_TRACE (band);
        EXPECT_EQ (value (velto::bandPresentId (band)), 0.0f);
        EXPECT_EQ (value (velto::bandEnabledId (band)), 0.0f);
        // Band 1 starts as a low shelf and band 6 as a high shelf; the rest are bells.
        EXPECT_EQ (value (velto::bandTypeId (band)), band == 1 ? 1.0f : band == 6 ? 2.0f : 0.0f);
        EXPECT_EQ (value (velto::bandGainId (band)), 0.0f);
        EXPECT_EQ (value (velto::bandQId (band)), 1.0f);
        EXPECT_EQ (value (velto::bandDynAutoId (band)), 1.0f);
    }

    // Index 1 is the 24 dB choice.
    EXPECT_EQ (value ("gain_range"), 1.0f);
}

// A host may set a toggle anywhere between its two steps; what it reads back, what the audio path
// takes and what the state saves must then be one value.
TEST_F (ParameterLayoutTest, TogglesSnapToOffOrOnWhenSet)
{
    // Pairs of the value set and the value expected back. The halfway point belongs to on: 0.4999
    // gives 0 and 0.5 gives 1.
    const std::pair<float, float> cases[] = {
        { 0.0f, 0.0f }, { 0.01f, 0.0f }, { 0.4999f, 0.0f }, { 0.5f, 1.0f }, { 0.650773f, 1.0f }, { 1.0f, 1.0f },
    };

    int toggles = 0;

    for (auto* parameter : parameters)
    {
        // Toggles are found by type rather than by id, so a newly added one is covered without
        // touching this loop.
        auto* asBool = dynamic_cast<juce::AudioParameterBool*> (parameter);

        if (asBool == nullptr)
            continue;

        // The host's view: the framework keeps the bool parameter's overrides private.
        juce::RangedAudioParameter* toggle = asBool;
        ++toggles;
        const auto id = toggle->getParameterID();
        SCOPED_TRACE (id);
        EXPECT_EQ (toggle->getNumSteps(), 2);
        EXPECT_TRUE (toggle->isBoolean());

        for (const auto& [set, expected] : cases)
        {
            toggle->setValueNotifyingHost (set);
            // The host-side value and the raw atomic are separate copies, so both are checked
            // after each set.
            EXPECT_EQ (toggle->getValue(), expected) << set;
            EXPECT_EQ (processor.valueTreeState.getRawParameterValue (id)->load(), expected) << set;
        }
    }

    // Seven toggles per band (enabled, solo, present, dynamic, auto, upward, external) plus phase
    // invert, bypass and auto gain: 7 * 24 + 3 = 171. The count also shows that the loop did not
    // skip everything.
    EXPECT_EQ (toggles, 7 * velto::numBands + 3);

    // The state written after an off-step set holds the snapped value.
    processor.valueTreeState.getParameter ("auto_gain")->setValueNotifyingHost (0.7f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    // Fatal, because the XML is dereferenced next; the pointer is null when the block is not in
    // the expected binary form.
    ASSERT_NE (xml, nullptr);
    const auto* saved = xml->getChildByAttribute ("id", "auto_gain");
    ASSERT_NE (saved, nullptr) << xml->toString();
    // The attribute must read exactly 1, not the 0.7 that was set.
    EXPECT_EQ (saved->getDoubleAttribute ("value"), 1.0);
}

// The builders do no padding and no range check: 25 and 0 lie outside the bands in use yet still
// give an id, so keeping the number between 1 and numBands is up to the caller.
TEST (BandParameterIds, BuildersUsePlainDecimalNumbers)
{
    EXPECT_EQ (velto::bandFreqId (1), "band1_freq");
    EXPECT_EQ (velto::bandDynThresholdId (10), "band10_dyn_threshold");
    EXPECT_EQ (velto::bandDynExtId (24), "band24_dyn_ext");
    EXPECT_EQ (velto::bandGainId (25), "band25_gain");
    EXPECT_EQ (velto::bandQId (0), "band0_q");
}
} // namespace
