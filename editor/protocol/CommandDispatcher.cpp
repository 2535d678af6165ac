/*
 * Answers the requests of the editor's page. handleCall checks the number of arguments,
 * handleNativeRequest picks a handler by command name, and the handler replies with true, a state
 * object with optional extras, or an error message. Single values and band edits go through the
 * parameter writer; presets, snapshots and undo act on the processor, and these commands end open
 * gestures before they do so. Interface settings live in the session and reach the preferences
 * file and the plug-in state through the window.
 */
#include "editor/protocol/CommandDispatcher.h"

#include "editor/protocol/ProtocolValues.h"
#include "editor/protocol/UiParameterWriter.h"
#include "editor/state/EditorSession.h"
#include "editor/state/EditorStateBuilder.h"
#include "editor/state/PresetList.h"
#include "processor/FactoryPreset.h"
#include "processor/PluginState.h"
#include "processor/UserPresets.h"
#include "processor/VeltoLmAudioProcessor.h"

#include <cmath>

namespace velto
{
namespace
{

constexpr double auditionHoldMs = 1000.0;

/** The messages are Chinese, written here as UTF-8. */
juce::var fail (const char* utf8Message)
{
    return makeErrorReply (juce::String::fromUTF8 (utf8Message));
}

// Matches exactly, without a tolerance; NaN equals no candidate.
bool isOneOf (double value, std::initializer_list<double> allowed)
{
    for (auto candidate : allowed)
        if (value == candidate)
            return true;

    return false;
}

/** Copies a data member into the interface settings when it is a finite number among the
    allowed values; true also when the data has no such member. */
bool isAllowedUiNumber (const juce::var& data, const juce::var& uiConfig, const juce::Identifier& key,
                        std::initializer_list<double> allowed)
{
    if (!hasKey (data, key))
        return true;

    const auto value = getProperty (data, key);

    if (!isFiniteNumber (value) || !isOneOf (static_cast<double> (value), allowed))
        return false;

    setObjectProperty (uiConfig, key, value);
    return true;
}

/** A band type from whatever the page sent, clamped to the five types. The value is
    brought to double first, so NaN, infinities and huge values never reach an int. */
int toBandType (const juce::var& value)
{
    // Anything that is neither text, bool nor number, such as an object or a void value, stays at
    // 0.
    auto number = 0.0;

    if (value.isString())
        number = value.toString().getDoubleValue();
    else if (value.isBool() || value.isInt() || value.isInt64() || value.isDouble())
        number = static_cast<double> (value);

    // NaN would pass through jlimit unchanged, because its comparisons are all false, and
    // converting it to int is undefined.
    if (std::isnan (number))
        return 0;

    // The fraction is cut before clamping: "2.9" gives 2, 7 gives 4 and -3 gives 0.
    return static_cast<int> (juce::jlimit (0.0, 4.0, std::trunc (number)));
}

// Bands count from 1 here, as in the parameter ids. The raw value is a float, so 0.5 divides off
// from on; a band without the parameter counts as absent.
bool isPresent (VeltoLmAudioProcessor& processor, int band)
{
    auto* present = processor.valueTreeState.getRawParameterValue (bandPresentId (band));
    return present != nullptr && present->load() >= 0.5f;
}

void setAnalyserResolution (VeltoLmAudioProcessor& processor, const juce::var& resolution)
{
    // A missing or unusable setting means 0. Clamping comes before the conversion, so the integer
    // stays within 0 to 3.
    const auto number = isFiniteNumber (resolution) ? static_cast<double> (resolution) : 0.0;
    processor.engine.analyser.resolution.exchange (static_cast<int32_t> (juce::jlimit (0.0, 3.0, number)));
}
} // namespace

CommandDispatcher::CommandDispatcher (EditorSession& sessionToUse, UiParameterWriter& writerToUse,
                                      Window& windowToUse)
    : session (sessionToUse), processor (sessionToUse.processor), writer (writerToUse), window (windowToUse)
{
}

juce::var CommandDispatcher::handleCall (const juce::Array<juce::var>& arguments)
{
    // The two arguments are the command's name and its data.
    if (arguments.size() != 2)
        return fail ("无效请求");

    return handleNativeRequest (arguments[0].toString(), arguments[1]);
}

juce::var CommandDispatcher::handleNativeRequest (const juce::String& command, const juce::var& data)
{
    if (command == "initialize")
        return initialise();

    if (command == "state")
        return makeState (session);

    if (command == "linearQuality")
        return linearQuality (data);

    if (command == "audition")
        return audition (data);

    if (command == "begin")
    {
        // Open gestures end before the transaction starts, so that earlier edits stay out of the
        // new undo step.
        writer.endAllGestures();
        beginNewTransaction();
        return true;
    }

    if (command == "end")
    {
        writer.endAllGestures();
        // Like initialise, this reply also carries the schema, which the other state replies leave
        // out.
        return stateWith ({{"schema", makeSchema (processor)}, {"frame", window.makeFrame (true)}});
    }

    if (command == "setMany")
        return setMany (data);

    if (command == "set")
        return set (data);

    if (command == "ui")
        return ui (data);

    if (command == "undo")
        return undoOrRedo (true);

    if (command == "redo")
        return undoOrRedo (false);

    if (command == "ab")
        return selectSlot (data);

    if (command == "copyAB")
        return copyAB();

    if (command == "addBand")
        return changeBand (true, data);

    if (command == "deleteBand")
        return changeBand (false, data);

    if (command == "loadPreset")
        return loadPreset (data);

    if (command == "savePreset")
        return savePreset (data);

    return fail ("未知请求");
}

// The caller builds the extras, frame included, before makeState runs here, so a handler must
// finish its changes before calling this.
juce::var CommandDispatcher::stateWith (std::initializer_list<std::pair<const char*, juce::var>> extras)
{
    auto state = makeState (session);

    for (const auto& [key, value] : extras)
        setObjectProperty (state, key, value);

    return state;
}

void CommandDispatcher::beginNewTransaction()
{
    processor.undoManager.beginNewTransaction();
}

juce::var CommandDispatcher::initialise()
{
    session.pageReady = true;
    return stateWith ({{"schema", makeSchema (processor)},
                       {"presets", makePresetList()},
                       {"frame", window.makeFrame (true)}});
}

juce::var CommandDispatcher::set (const juce::var& data)
{
    // Data of the wrong shape and a value the writer refuses get the same answer.
    if (!isObject (data) ||
        !writer.setParameterFromUi (getProperty (data, "id").toString(), getProperty (data, "value")))
        return fail ("参数无效或超出范围");

    return true;
}

juce::var CommandDispatcher::setMany (const juce::var& data)
{
    const auto values = getProperty (data, "values");

    if (!isObject (values))
        return fail ("参数批次无效");

    const auto& entries = values.getDynamicObject()->getProperties();

    // The whole batch is checked before the first write, so one bad entry leaves every parameter
    // as it was. Writing inside this loop would apply half a batch.
    for (const auto& entry : entries)
    {
        const auto id = entry.name.toString();
        auto* parameter = processor.valueTreeState.getParameter (id);

        if (parameter == nullptr || !isExposedParameterId (id) || !isFiniteNumber (entry.value))
            return fail ("参数批次超出范围");

        const auto& range = parameter->getNormalisableRange();
        const auto value = static_cast<double> (entry.value);

        // Compared as doubles, before any narrowing: with an upper end of 24, a value of
        // 24.0000001 is refused, though as a float it would round to 24.
        if (!(static_cast<double> (range.start) <= value && value <= static_cast<double> (range.end)))
            return fail ("参数批次超出范围");
    }

    for (const auto& entry : entries)
        writer.setParameterFromUi (entry.name.toString(), entry.value);

    return true;
}

juce::var CommandDispatcher::ui (const juce::var& data)
{
    if (!isObject (data))
        return fail ("界面设置无效");

    // A reference, so the changes below land directly in the session's settings.
    auto& config = session.uiConfig;

    if (!isObject (config))
        config = makeEmptyObject();

    if (hasKey (data, "theme"))
    {
        const auto theme = getProperty (data, "theme").toString();

        if (theme != "light" && theme != "dark")
            return fail ("主题无效");

        // The theme is kept twice, as a processor value (1 for dark, 0 for light) and as text in
        // the settings, and the two must change together.
        setThemeWithoutUndo (processor, theme == "dark" ? 1.0f : 0.0f);
        setObjectProperty (config, "theme", theme);
    }

    // Stores one text setting when it is in the list. A missing key is a success, because a
    // request may carry only the settings that change.
    const auto takeText = [&] (const char* key, std::initializer_list<const char*> allowed)
    {
        if (!hasKey (data, key))
            return true;

        const auto text = getProperty (data, key).toString();

        for (const auto* candidate : allowed)
        {
            if (text == candidate)
            {
                setObjectProperty (config, key, text);
                return true;
            }
        }

        return false;
    };

    if (!takeText ("language", {"en", "zh"}) || !takeText ("tips", {"follow", "zh", "en", "off"}))
        return fail ("界面选项无效");

    // A switch that is missing or not a bool is passed over without an error, unlike the settings
    // around it.
    for (const auto* key :
         {"spectrum", "outputLink", "spectrumPre", "spectrumPost", "spectrumGrab", "pianoRoll"})
        if (const auto value = getProperty (data, key); value.isBool())
            setObjectProperty (config, key, value);

    if (!isAllowedUiNumber (data, config, "spectrumRange", {60.0, 90.0, 120.0}) ||
        !isAllowedUiNumber (data, config, "spectrumResolution", {0.0, 1.0, 2.0, 3.0}) ||
        !isAllowedUiNumber (data, config, "spectrumSpeed", {0.0, 1.0, 2.0}) ||
        !isAllowedUiNumber (data, config, "spectrumTilt", {0.0, 1.5, 3.0, 4.5, 6.0}))
        return fail ("频谱设置无效");

    // Reads the settings, not the request, so the analyser follows the stored resolution even when
    // this request did not mention it.
    setAnalyserResolution (processor, getProperty (config, "spectrumResolution"));

    if (hasKey (data, "range"))
    {
        const auto range = getProperty (data, "range");
        const auto isAuto = range.isString() && range.toString() == "auto";

        // The number test must come before the conversion, since the value may be of any kind. The
        // setting is stored as it came, either the word or the number.
        if (!isAuto && !(isFiniteNumber (range) && isOneOf (static_cast<double> (range), {12.0, 24.0, 30.0})))
            return fail ("量程无效");

        setObjectProperty (config, "range", range);
    }

    if (hasKey (data, "scale"))
    {
        const auto scale = getProperty (data, "scale");

        // The test is written as "not within the range", so a value that compares false with both
        // ends is refused too.
        if (!isFiniteNumber (scale) ||
            !(0.85 <= static_cast<double> (scale) && static_cast<double> (scale) <= 1.5))
            return fail ("缩放无效");

        window.applyScale (static_cast<double> (scale));
    }

    // A failed save ends the command before the state is written and the background repainted.
    if (!window.saveUiPreferences())
        return fail ("界面偏好保存失败，请检查用户目录权限");

    window.storeUiConfig();
    window.repaintBackground();
    return makeState (session);
}

juce::var CommandDispatcher::undoOrRedo (bool undo)
{
    // A gesture still open would otherwise overlap the step being undone or redone.
    writer.endAllGestures();

    if (undo)
        processor.undoManager.undo();
    else
        processor.undoManager.redo();

    return makeState (session);
}

juce::var CommandDispatcher::selectSlot (const juce::var& data)
{
    const auto slot = getProperty (data, "slot").toString();

    if (slot != "A" && slot != "B")
        return fail ("快照无效");

    writer.endAllGestures();
    // Read before the switch and put back after it, so changing snapshots does not change the
    // theme.
    const auto theme = getThemeValue (processor);

    // With no slot active yet, A is selected first. A first request for B therefore goes from none
    // to A and then to B.
    if (processor.activeSnapshot == SnapshotSlot::none)
        processor.selectSnapshot (SnapshotSlot::a);

    processor.selectSnapshot (slot == "A" ? SnapshotSlot::a : SnapshotSlot::b);
    setThemeWithoutUndo (processor, theme);
    // Written after the switch, so the state ends up with the editor's present settings whatever
    // the snapshot brought.
    window.storeUiConfig();
    return stateWith ({{"frame", window.makeFrame (true)}});
}

juce::var CommandDispatcher::copyAB()
{
    writer.endAllGestures();
    processor.copyToOtherSnapshot();
    return makeState (session);
}

juce::var CommandDispatcher::changeBand (bool add, const juce::var& data)
{
    // Stays 0 when no band can be used, which the range test below turns into an error.
    int band = 0;

    if (add)
    {
        // Takes the lowest free band: with 1 and 3 in use, the new one is 2. With all 24 in use
        // nothing is found.
        for (int n = 1; n <= numBands && band == 0; ++n)
            if (!isPresent (processor, n))
                band = n;
    }
    else if (const auto number = wholeNumberInRange (getProperty (data, "band"), 1, numBands))
    {
        band = *number;
    }

    if (band < 1 || band > numBands)
        return fail ("频段不存在或已达到上限");

    // A number that is missing or not finite gives way to the fallback, so a bare add request
    // makes a band at 1000 Hz with 0 gain.
    const auto numberOr = [&] (const char* key, float fallback)
    {
        const auto value = getProperty (data, key);
        return isFiniteNumber (value) ? static_cast<float> (static_cast<double> (value)) : fallback;
    };

    const auto freq = numberOr ("freq", 1000.0f);
    const auto gain = numberOr ("gain", 0.0f);

    // Tested before gestures end and the transaction starts, so a refused request disturbs
    // neither. Deleting ignores both numbers.
    if (add && (freq < 20.0f || freq > 20000.0f || gain < -24.0f || gain > 24.0f))
        return fail ("频段参数无效");

    writer.endAllGestures();
    // All writes below share one transaction, so that a band is added or deleted as a single undo
    // step.
    beginNewTransaction();

    const auto write = [this] (const juce::String& id, double value)
    { writer.setParameterFromUi (id, value); };

    if (add)
    {
        // Without a type in the request the frequency chooses: 30 Hz gives a low cut, 12000 Hz a
        // high shelf and 1000 Hz a bell. The limits 45 and 10000 themselves belong to the outer
        // types.
        auto type = static_cast<int> (BandType::bell);

        if (hasKey (data, "type"))
            type = toBandType (getProperty (data, "type"));
        else if (freq <= 45.0f)
            type = static_cast<int> (BandType::lowCut);
        else if (freq >= 10000.0f)
            type = static_cast<int> (BandType::highShelf);

        const auto isCut =
            type == static_cast<int> (BandType::lowCut) || type == static_cast<int> (BandType::highCut);

        // Deleting a band resets only solo, enabled and present, so its number may still carry the
        // settings of its last use. Each one is written anew here.
        write (bandDynamicId (band), 0.0);
        write (bandDynAutoId (band), 1.0);
        write (bandDynUpwardId (band), 0.0);
        write (bandDynExtId (band), 0.0);
        write (bandDynRangeId (band), 6.0);
        write (bandDynThresholdId (band), -24.0);
        write (bandTypeId (band), type);
        write (bandFreqId (band), freq);
        // A cut starts with 0 gain, whatever gain the request sent.
        write (bandGainId (band), isCut ? 0.0 : static_cast<double> (gain));
        write (bandQId (band), 1.0);
        write (bandSlopeId (band), 0.0);
        write (bandPlacementId (band), 0.0);
    }

    write (bandSoloId (band), 0.0);
    write (bandEnabledId (band), add ? 1.0 : 0.0);
    // Written last, so an added band turns up only once its other settings are in place.
    write (bandPresentId (band), add ? 1.0 : 0.0);
    writer.endAllGestures();

    // After a deletion -1 goes out, which is no band's number.
    return stateWith ({{"selected", add ? band : -1}, {"frame", window.makeFrame (true)}});
}

juce::var CommandDispatcher::loadPreset (const juce::var& data)
{
    writer.endAllGestures();
    const auto id = getProperty (data, "id").toString();
    // Kept across the load and set again below, so a preset does not change the theme.
    const auto theme = getThemeValue (processor);
    beginNewTransaction();

    if (id.startsWith ("factory:"))
    {
        // 8 is the length of "factory:", so "factory:3" leaves "3" to parse.
        const auto index = parseFactoryPresetIndex (id.substring (8));
        const auto* preset = index ? getFactoryPreset (*index) : nullptr;

        if (preset == nullptr)
            return fail ("预设不存在");

        applyPresetToParameters (*preset, processor.valueTreeState);
        session.presetName = preset->name;
    }
    else if (id.startsWith ("user:"))
    {
        // 5 is the length of "user:".
        const auto name = id.substring (5);

        // The name comes from the page, so it must match a listed preset, letter case included,
        // before it is used for loading.
        if (!listUserPresets().contains (name, false))
            return fail ("预设不存在");

        if (!loadUserPreset (name, processor.valueTreeState))
            return fail ("预设读取失败");

        session.presetName = name;
    }
    else
    {
        return fail ("预设不存在");
    }

    setThemeWithoutUndo (processor, theme);
    window.storeUiConfig();
    // Set without the undo manager, so the undo history has no record of the name.
    processor.valueTreeState.state.setProperty (uiPresetNameProperty, session.presetName, nullptr);
    // Taken last, when the preset, the theme and the settings are all in place.
    session.baseline = makeBaselineSnapshot (processor);
    return stateWith ({{"frame", window.makeFrame (true)}});
}

juce::var CommandDispatcher::savePreset (const juce::var& data)
{
    // Trimmed first, so a name of spaces alone counts as empty.
    const auto name = getProperty (data, "name").toString().trim();

    // The limit counts characters, not bytes, so 60 Chinese characters fit. The refused characters
    // are ones that separate the parts of a path.
    if (name.isEmpty() || name.length() > 60 || name.containsAnyOf ("/\\:"))
        return fail ("预设名称无效");

    // This command does not replace a preset that is already listed.
    if (listUserPresets().contains (name, false))
        return fail ("同名预设已存在");

    if (!saveUserPreset (name, processor.valueTreeState))
        return fail ("保存失败");

    // The session takes the new name and baseline only after the preset has been saved.
    session.presetName = name;
    session.baseline = makeBaselineSnapshot (processor);
    processor.valueTreeState.state.setProperty (uiPresetNameProperty, name, nullptr);
    return stateWith ({{"presets", makePresetList()}});
}

juce::var CommandDispatcher::audition (const juce::var& data)
{
    const auto active = getProperty (data, "active");

    if (!active.isBool())
        return fail ("监听状态无效");

    // Stopping needs no band, so this comes before the band is looked at.
    if (!static_cast<bool> (active))
    {
        processor.engine.auditionBand.exchange (-1);
        session.auditionDeadline = 0.0;
        return true;
    }

    const auto band = getProperty (data, "band");

    if (!isFiniteWholeNumber (band))
        return fail ("监听频段无效");

    const auto n = wholeNumberInRange (band, 1, numBands);

    // The range test comes first, so isPresent sees only numbers from 1 to 24.
    if (!n || !isPresent (processor, *n))
        return fail ("监听频段不存在");

    // The page counts bands from 1 and the engine from 0, so band 24 becomes 23; -1 above stands
    // for none.
    processor.engine.auditionBand.exchange (*n - 1);
    // Each accepted request moves the deadline on: one at 5000 ms sets it to 6000, another at 5400
    // to 6400.
    session.auditionDeadline = session.now() + auditionHoldMs;
    return true;
}

juce::var CommandDispatcher::linearQuality (const juce::var& data)
{
    const auto quality = wholeNumberInRange (getProperty (data, "quality"), 0, 2);

    if (!quality)
        return fail ("线性相位精度档位无效");

    writer.endAllGestures();
    beginNewTransaction();
    // The value is kept in two places, the processor's own and the state's property. Only the
    // property goes through the undo manager, so the two writes are not interchangeable.
    processor.linearPhaseQuality.store (*quality);
    processor.valueTreeState.state.setProperty (linearPhaseQualityProperty, *quality, &processor.undoManager);
    // The quality is stored as a property and not through the parameter writer, so the host is
    // told of the change separately.
    tellHostStateChanged (processor);
    return makeState (session);
}
} // namespace velto
