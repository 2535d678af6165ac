/*
 * Checks the factory presets against a second copy of their numbers, written here as two text
 * tables. The tables are parsed into expected presets, which are compared first with the built-in
 * records and then, after a preset is applied, with the processor's parameters. That second
 * comparison also covers what the tables leave out: unused band slots, fixed settings, and the
 * linear phase properties in the state tree. The last test checks that a single undo takes a whole
 * preset back. The parser reports mistakes in the tables as test failures too, so a failure can
 * come from the text as well as from the presets.
 */
#include "processor/FactoryPreset.h"
#include "tests/support/ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace velto::test;

// The presets as the product sheet lists them, kept as text so that the test shares nothing
// with the table it checks.
constexpr const char* globalTable = R"(
| 0 | "Default" | 0 | Clean | Zero Latency |
| 1 | "Vocal Enhancer" | -0.5 | Tube | Zero Latency |
| 2 | "Bass Tight" | 0 | Discrete | Zero Latency |
| 3 | "Air & Shine" | -1.2 | Tube | Zero Latency |
| 4 | "De-Mud" | 0 | Clean | Zero Latency |
| 5 | "Drum Bus" | -1.5 | Discrete | Zero Latency |
| 6 | "Master Polish" | 0 | Clean | Zero Latency |
| 7 | "Telephone" | +1 | Discrete | Zero Latency |
| 8 | "Dynamic De-Esser" | 0 | Clean | Zero Latency |
| 9 | "Dynamic Mud Tamer" | 0 | Clean | Zero Latency |
| 10 | "Upward Presence Lift" | 0 | Tube | Zero Latency |
| 11 | "Mid-Side Width" | 0 | Clean | Zero Latency |
| 12 | "Kick & Sub Punch" | -1.5 | Discrete | Zero Latency |
| 13 | "Snare Crack & Body" | -1 | Discrete | Zero Latency |
| 14 | "Acoustic Guitar" | 0 | Tube | Zero Latency |
| 15 | "Electric Guitar" | 0 | Discrete | Zero Latency |
| 16 | "Warm Piano & Keys" | 0 | Tube | Zero Latency |
| 17 | "Linear Phase Master" | 0 | Clean | Linear Phase |
)";

// Bands fill the slots from 1 upwards; the dynamic column is the range in dB, "upward" when
// the band lifts instead of cutting.
constexpr const char* bandTable = R"(
| 1 Vocal Enhancer | 1 | Low Cut | 80 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Bell | 220 | -2.2 | 1.2 | 12 | Stereo | - |
| | 3 | Bell | 2800 | 2.8 | 1 | 12 | Stereo | - |
| | 4 | Bell | 6500 | 0.5 | 2.4 | 12 | Stereo | 4 |
| | 5 | High Shelf | 10000 | 2.4 | 0.71 | 12 | Stereo | - |
| | 6 | High Cut | 18000 | 0 | 0.71 | 12 | Stereo | - |
| 2 Bass Tight | 1 | Low Cut | 32 | 0 | 0.71 | 24 | Stereo | - |
| | 2 | Bell | 65 | 2.5 | 0.71 | 12 | Stereo | - |
| | 3 | Bell | 135 | -2.5 | 1.6 | 12 | Stereo | - |
| | 4 | Bell | 420 | -1.5 | 1.1 | 12 | Stereo | - |
| | 5 | Bell | 1400 | 2 | 1.4 | 12 | Stereo | - |
| | 6 | High Shelf | 5500 | -1.8 | 0.71 | 12 | Stereo | - |
| 3 Air & Shine | 1 | Low Cut | 35 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Low Shelf | 90 | 0.8 | 0.71 | 12 | Stereo | - |
| | 3 | Bell | 3200 | 1.5 | 1 | 12 | Stereo | - |
| | 4 | Bell | 8500 | 2.2 | 0.9 | 12 | Stereo | - |
| | 5 | High Shelf | 12500 | 3.2 | 0.71 | 12 | Stereo | - |
| 4 De-Mud | 1 | Low Cut | 55 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Low Shelf | 110 | 1.2 | 0.71 | 12 | Stereo | - |
| | 3 | Bell | 240 | -3.2 | 0.85 | 12 | Stereo | - |
| | 4 | Bell | 400 | -1 | 1.3 | 12 | Stereo | 3.5 |
| | 5 | Bell | 3800 | 2 | 1.1 | 12 | Stereo | - |
| | 6 | High Shelf | 10500 | 1.5 | 0.71 | 12 | Stereo | - |
| 5 Drum Bus | 1 | Low Cut | 28 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Bell | 62 | 2.8 | 0.75 | 12 | Stereo | - |
| | 3 | Bell | 220 | -2.5 | 1.1 | 12 | Stereo | - |
| | 4 | Bell | 750 | -1.5 | 1.4 | 12 | Stereo | - |
| | 5 | Bell | 4500 | 2 | 1.1 | 12 | Stereo | - |
| | 6 | High Shelf | 9500 | 2.2 | 0.71 | 12 | Stereo | - |
| 6 Master Polish | 1 | Low Cut | 24 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Low Shelf | 75 | 0.8 | 0.55 | 12 | Stereo | - |
| | 3 | Bell | 350 | -0.6 | 0.8 | 12 | Stereo | - |
| | 4 | Bell | 2200 | 0.8 | 0.7 | 12 | Stereo | - |
| | 5 | High Shelf | 8000 | 1.2 | 0.71 | 12 | Side | - |
| | 6 | High Shelf | 13000 | 1 | 0.71 | 12 | Stereo | - |
| 7 Telephone | 1 | High Cut | 3400 | 0 | 0.71 | 24 | Stereo | - |
| | 2 | Low Cut | 380 | 0 | 0.71 | 24 | Stereo | - |
| | 3 | Bell | 1100 | 3.5 | 0.9 | 12 | Stereo | - |
| | 4 | Bell | 2100 | 2 | 1.1 | 12 | Stereo | - |
| 8 Dynamic De-Esser | 1 | Bell | 4600 | 0 | 2.2 | 12 | Stereo | 3 |
| | 2 | Bell | 6800 | 0 | 2.8 | 12 | Stereo | 5.5 |
| | 3 | Bell | 9200 | 0 | 2 | 12 | Stereo | 3 |
| 9 Dynamic Mud Tamer | 1 | Low Cut | 40 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Bell | 210 | -0.5 | 1.4 | 12 | Stereo | 4.5 |
| | 3 | Bell | 420 | -0.8 | 1.6 | 12 | Stereo | 3.2 |
| 10 Upward Presence Lift | 1 | Low Cut | 60 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Bell | 2800 | 0.5 | 1.1 | 12 | Stereo | 3.5, upward |
| | 3 | High Shelf | 10000 | 1 | 0.71 | 12 | Stereo | 3, upward |
| 11 Mid-Side Width | 1 | Low Cut | 110 | 0 | 0.71 | 12 | Side | - |
| | 2 | Low Shelf | 85 | 1.2 | 0.71 | 12 | Mid | - |
| | 3 | Bell | 1800 | 1 | 1 | 12 | Mid | - |
| | 4 | Bell | 3200 | 1.5 | 1 | 12 | Side | - |
| | 5 | High Shelf | 9000 | 2.2 | 0.71 | 12 | Side | - |
| 12 Kick & Sub Punch | 1 | Low Cut | 28 | 0 | 0.71 | 24 | Stereo | - |
| | 2 | Bell | 55 | 3.2 | 1.1 | 12 | Stereo | - |
| | 3 | Bell | 180 | -3 | 1.5 | 12 | Stereo | - |
| | 4 | Bell | 420 | -1.8 | 1.3 | 12 | Stereo | - |
| | 5 | Bell | 2800 | 2.5 | 1.3 | 12 | Stereo | - |
| | 6 | High Cut | 12000 | 0 | 0.71 | 12 | Stereo | - |
| 13 Snare Crack & Body | 1 | Low Cut | 90 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Bell | 185 | 2.5 | 1.3 | 12 | Stereo | - |
| | 3 | Bell | 480 | -2.5 | 1.4 | 12 | Stereo | - |
| | 4 | Bell | 3800 | 2.8 | 1.1 | 12 | Stereo | - |
| | 5 | High Shelf | 9000 | 2 | 0.71 | 12 | Stereo | - |
| 14 Acoustic Guitar | 1 | Low Cut | 85 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Bell | 210 | -2.5 | 1.4 | 12 | Stereo | - |
| | 3 | Bell | 1800 | -1.2 | 1.2 | 12 | Stereo | - |
| | 4 | Bell | 5200 | 2 | 1.1 | 12 | Stereo | - |
| | 5 | High Shelf | 11000 | 2.5 | 0.71 | 12 | Stereo | - |
| 15 Electric Guitar | 1 | Low Cut | 95 | 0 | 0.71 | 24 | Stereo | - |
| | 2 | Bell | 180 | -0.5 | 1.4 | 12 | Stereo | 3.5 |
| | 3 | Bell | 320 | -1.8 | 1.3 | 12 | Stereo | - |
| | 4 | Bell | 2400 | 2.2 | 1.1 | 12 | Stereo | - |
| | 5 | High Cut | 8500 | 0 | 0.71 | 12 | Stereo | - |
| 16 Warm Piano & Keys | 1 | Low Cut | 45 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Low Shelf | 120 | 1.4 | 0.71 | 12 | Stereo | - |
| | 3 | Bell | 360 | -1.8 | 1.2 | 12 | Stereo | - |
| | 4 | Bell | 2600 | 1.5 | 1 | 12 | Stereo | - |
| | 5 | High Shelf | 9500 | 1.8 | 0.71 | 12 | Stereo | - |
| 17 Linear Phase Master | 1 | Low Cut | 22 | 0 | 0.71 | 12 | Stereo | - |
| | 2 | Low Cut | 95 | 0 | 0.71 | 12 | Side | - |
| | 3 | Low Shelf | 70 | 0.8 | 0.6 | 12 | Mid | - |
| | 4 | Bell | 320 | -0.8 | 0.9 | 12 | Stereo | - |
| | 5 | Bell | 2500 | 0.7 | 0.8 | 12 | Stereo | - |
| | 6 | High Shelf | 11000 | 1.2 | 0.71 | 12 | Side | - |
| | 7 | High Shelf | 14000 | 0.8 | 0.71 | 12 | Stereo | - |
)";

// The position of a name in these four lists is the number the parameter is expected to hold, so
// the order matters: "Low Cut" becomes type 3 and "Side" becomes placement 4. A name that is not
// listed gives -1, which is no valid choice.
const juce::StringArray typeNames{"Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut"};
const juce::StringArray placementNames{"Stereo", "Left", "Right", "Mid", "Side"};
const juce::StringArray characterNames{"Clean", "Tube", "Discrete"};
const juce::StringArray modeNames{"Zero Latency", "Linear Phase"};

// What a slot must hold when the preset leaves it unused, indexed by slot number minus one. Slot 1
// goes back to type 1, a low shelf, at 40 Hz, and slot 6 to type 2, a high shelf, at 10000 Hz; the
// others are bells.
const std::array<int, 24> slotTypes{1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::array<float, 24> slotFrequencies{40,   150,  500,  2000,  5000,  10000, 60,    100,
                                            250,  350,  750,  1200,  1600,  2500,  3200,  4000,
                                            6000, 7500, 8500, 12000, 14000, 16000, 18000, 19000};

// One row of the band table in parameter units. The last three members have defaults because a row
// with "-" in the dynamic column sets none of them, yet the tests still expect a range of 6 for
// such a band.
struct ExpectedBand
{
    int type;
    float freq, gain, q;
    int slope, placement;
    bool dynamic = false;
    float range = 6.0f;
    bool upward = false;
};

struct ExpectedPreset
{
    juce::String name;
    // One figure for both channels: the tests compare it with the left and the right output gain.
    float outputGain;
    int character, mode;
    std::vector<ExpectedBand> bands;
};

// Splits a table row into trimmed cells. The outer bars go first, so they add no empty cells at
// the ends. A continuation row starts with a bar, a space and another bar; the space stops the
// trimming after one bar, which keeps the empty first cell and leaves the other columns in place.
juce::StringArray cells (const juce::String& row)
{
    // The empty last argument means that quotes do not group text, so they stay in the cell and
    // are removed later where the name is read.
    auto parts = juce::StringArray::fromTokens (
        row.trim().trimCharactersAtStart ("|").trimCharactersAtEnd ("|"), "|", "");
    parts.trim();
    return parts;
}

// Builds the expected presets in two passes: the first creates a preset per global row, the second
// appends the bands. The number in the first global column is not read, so the order of the rows
// alone decides a preset's index.
std::vector<ExpectedPreset> expectedPresets()
{
    std::vector<ExpectedPreset> presets;

    for (const auto& row : juce::StringArray::fromLines (globalTable))
        if (row.isNotEmpty())
        {
            const auto c = cells (row);
            presets.push_back ({c[1].unquoted(),
                                c[2].getFloatValue(),
                                characterNames.indexOf (c[3]),
                                modeNames.indexOf (c[4]),
                                {}});
        }

    // Points into the vector, which is safe to hold only because no preset is added from here on;
    // growing the vector could move its elements. The first band row must name a preset, since
    // until then this is null.
    ExpectedPreset* current = nullptr;

    for (const auto& row : juce::StringArray::fromLines (bandTable))
    {
        // The raw string starts with a line break, so its first line is empty.
        if (row.isEmpty())
            continue;

        const auto c = cells (row);

        if (c[0].isNotEmpty())
        {
            // The integer is read from the leading digits, so "10 Upward Presence Lift" selects
            // index 10. An index past the end throws instead of reading outside the vector.
            current = &presets.at (static_cast<size_t> (c[0].getIntValue()));
            // The text after the first space must match the name at that index, which catches
            // global rows that are out of order. It has to be an EXPECT, because the ASSERT macros
            // return without a value and cannot be used in a function that returns one.
            EXPECT_EQ (c[0].fromFirstOccurrenceOf (" ", false, false), current->name);
        }

        // The slope changes from dB to a choice index: 12 gives 12 / 12 - 1 = 0 and 24 gives 1.
        ExpectedBand band{typeNames.indexOf (c[2]),    c[3].getFloatValue(),
                          c[4].getFloatValue(),        c[5].getFloatValue(),
                          c[6].getIntValue() / 12 - 1, placementNames.indexOf (c[7])};

        if (c[8] != "-")
        {
            band.dynamic = true;
            // Takes the text before the comma, or all of it when there is none, so "3.5, upward"
            // gives 3.5 and "4" gives 4.
            band.range = c[8].upToFirstOccurrenceOf (",", false, false).getFloatValue();
            band.upward = c[8].contains ("upward");
        }

        // Slot numbers must run on without gaps: when two bands are already stored, the next row
        // has to say 3. The tests rely on this, as they use a band's place in the vector as its
        // slot.
        EXPECT_EQ (c[1].getIntValue(), static_cast<int> (current->bands.size()) + 1) << current->name;
        current->bands.push_back (band);
    }

    return presets;
}

/** Every parameter a preset writes, with the value it must end with. */
std::map<juce::String, float> expectedParameters (const ExpectedPreset& preset)
{
    std::map<juce::String, float> values;

    for (int n = 1; n <= 24; ++n)
    {
        const auto k = static_cast<size_t> (n - 1);
        // Slots past the listed bands are expected to be reset, not left alone. Preset 8 lists
        // three bands, so slot 4 must end up absent and disabled, as a bell at 2000 Hz with gain
        // 0, Q 1 and the default range of 6.
        const auto used = k < preset.bands.size();
        const auto band =
            used ? preset.bands[k] : ExpectedBand{slotTypes[k], slotFrequencies[k], 0.0f, 1.0f, 0, 0};
        const auto id = [n] (const char* suffix) { return "band" + juce::String (n) + suffix; };

        values[id ("_present")] = used ? 1.0f : 0.0f;
        values[id ("_enabled")] = used ? 1.0f : 0.0f;
        values[id ("_type")] = static_cast<float> (band.type);
        values[id ("_freq")] = band.freq;
        values[id ("_gain")] = band.gain;
        values[id ("_q")] = band.q;
        values[id ("_slope")] = static_cast<float> (band.slope);
        values[id ("_placement")] = static_cast<float> (band.placement);
        values[id ("_solo")] = 0.0f;
        values[id ("_dynamic")] = band.dynamic ? 1.0f : 0.0f;
        // Solo, automatic mode, the "_dyn_ext" switch and the threshold have no column in the
        // table; they are expected to get the same value in all slots of all presets.
        values[id ("_dyn_auto")] = 1.0f;
        values[id ("_dyn_upward")] = band.upward ? 1.0f : 0.0f;
        values[id ("_dyn_ext")] = 0.0f;
        values[id ("_dyn_range")] = band.range;
        values[id ("_dyn_threshold")] = -24.0f;
    }

    values["input_gain_l"] = 0.0f;
    values["input_gain_r"] = 0.0f;
    values["output_gain_l"] = preset.outputGain;
    values["output_gain_r"] = preset.outputGain;
    values["phase_invert"] = 0.0f;
    values["eq_mode"] = static_cast<float> (preset.mode);
    values["global_bypass"] = 0.0f;
    values["auto_gain"] = 0.0f;
    values["character_mode"] = static_cast<float> (preset.character);
    return values;
}

// Moves parameters well off their defaults, so that one which a preset fails to write shows up
// instead of matching by luck. The values are normalised: a default of 0 goes to 0.7 and a default
// of 1 to 0.3, at least 0.2 away in either case.
void setEveryParameterAwayFromItsDefault (VeltoLmAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue() > 0.5f ? 0.3f : 0.7f);
}

TEST (FactoryPresetTest, TableHoldsTheEighteenPresetsInOrder)
{
    const auto expected = expectedPresets();
    // These two stop the test on a mismatch, because the loop below indexes the vector and
    // dereferences the returned pointers up to 17.
    ASSERT_EQ (expected.size(), 18u);
    ASSERT_EQ (velto::getNumFactoryPresets(), 18);

    for (int i = 0; i < 18; ++i)
        EXPECT_EQ (velto::getFactoryPreset (i)->name, expected[static_cast<size_t> (i)].name);

    EXPECT_EQ (velto::getFactoryPreset (18), nullptr);
    EXPECT_EQ (velto::getFactoryPreset (-1), nullptr);
}

TEST (FactoryPresetTest, RecordsHoldTheListedNumbersExactly)
{
    const auto expected = expectedPresets();

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& preset = *velto::getFactoryPreset (static_cast<int> (i));
        SCOPED_TRACE (preset.name);

        for (size_t k = 0; k < expected[i].bands.size(); ++k)
        {
            const auto& band = expected[i].bands[k];
            // Compared without a tolerance, since the records are read directly and no parameter
            // range has converted the numbers yet.
            EXPECT_EQ (preset.freq[k], band.freq);
            EXPECT_EQ (preset.gain[k], band.gain);
            EXPECT_EQ (preset.q[k], band.q);
            // Checked for bands that are not dynamic as well, where the record must hold 6.
            EXPECT_EQ (preset.dynRange[k], band.range);
        }

        EXPECT_EQ (preset.outputGainL, expected[i].outputGain);
        EXPECT_EQ (preset.outputGainR, expected[i].outputGain);
    }
}

TEST (FactoryPresetTest, ApplyingWritesEveryBandAndGlobal)
{
    VeltoLmAudioProcessor processor;
    const auto expected = expectedPresets();

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        // The processor is shared by all rounds, so this also clears away what the previous preset
        // wrote.
        setEveryParameterAwayFromItsDefault (processor);
        // Both properties start from values other than the 0 expected below, otherwise the checks
        // would pass even if applying a preset left them alone.
        processor.valueTreeState.state.setProperty ("linearPhaseLegacyMask", 5, nullptr);
        processor.valueTreeState.state.setProperty ("linearPhaseQuality", 2, nullptr);
        // Read after the parameters were moved, so a preset that changed these two, even back to
        // their defaults, would be noticed.
        const auto theme = getParameter (processor, "theme");
        const auto gainRange = getParameter (processor, "gain_range");

        velto::applyPresetToParameters (*velto::getFactoryPreset (static_cast<int> (i)),
                                        processor.valueTreeState);

        const auto values = expectedParameters (expected[i]);
        // 24 slots with 15 parameters make 360, and 9 globals bring it to 369. A repeated id would
        // overwrite its entry in the map and lower the count.
        ASSERT_EQ (values.size(), 369u);

        for (const auto& [id, value] : values)
            EXPECT_NEAR (getParameter (processor, id), value, 1.0e-4f * std::max (1.0f, std::abs (value)))
                << id;

        EXPECT_EQ (getParameter (processor, "theme"), theme);
        EXPECT_EQ (getParameter (processor, "gain_range"), gainRange);

        const auto& state = processor.valueTreeState.state;
        EXPECT_EQ (static_cast<int> (state["linearPhaseVersion"]), 1);
        EXPECT_EQ (static_cast<int> (state["linearPhaseLegacyMask"]), 0);
        EXPECT_EQ (static_cast<int> (state["linearPhaseQuality"]), 0);
        EXPECT_EQ (processor.linearPhaseQuality.load(), 0);
    }
}

TEST (FactoryPresetTest, ApplyingIsOneUndoStep)
{
    VeltoLmAudioProcessor processor;
    setParameter (processor, "band2_gain", 7.0f);
    setParameter (processor, "theme", 1.0f);
    processor.valueTreeState.state.setProperty ("linearPhaseQuality", 2, &processor.undoManager);
    // Called for its side effect: it flushes pending parameter values into the state tree through
    // the undo manager. Without it, the edits above could land in the preset's transaction and be
    // undone along with it.
    processor.valueTreeState.copyState();
    const auto before = allParameterValues (processor);

    processor.undoManager.beginNewTransaction();
    // Preset 17 is the one in linear phase mode, so it changes the mode as well as the bands.
    velto::applyPresetToParameters (*velto::getFactoryPreset (17), processor.valueTreeState);
    // Flushes again, so that the preset's values are in the transaction before it is undone.
    processor.valueTreeState.copyState();
    ASSERT_EQ (getParameter (processor, "eq_mode"), 1.0f);

    processor.undoManager.undo();

    // A single undo must bring back all parameters. Had applying the preset opened a transaction
    // of its own partway, only the later part would return.
    EXPECT_EQ (allParameterValues (processor), before);
    // The processor's own copy of the quality must follow the property when undo restores it to 2.
    EXPECT_EQ (processor.linearPhaseQuality.load(), 2);
}

} // namespace
