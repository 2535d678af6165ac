#pragma once

#include <juce_core/juce_core.h>

class VeltoLmAudioProcessor;

namespace velto
{
struct EditorSession;
class UiParameterWriter;

/** The page protocol: one command text and one data value in, one reply out (true, an
    EditorState with further keys, or an ErrorReply). Every failure is a reply, never an
    exception, and a failed command has changed nothing unless noted where it runs. */
class CommandDispatcher
{
public:
    /** What the commands need of the editor window around them. */
    class Window
    {
    public:
        virtual ~Window() = default;

        /** A full frame, with curves. */
        virtual juce::var makeFrame (bool full) = 0;

        /** Stores the scale and resizes the window (later, when inside a native call). */
        virtual void applyScale (double scale) = 0;

        /** Writes the interface settings into the preferences file; false when it failed. */
        virtual bool saveUiPreferences() = 0;

        /** Writes the interface settings into the plug-in state, without undo. */
        virtual void storeUiConfig() = 0;

        /** The background follows the theme. */
        virtual void repaintBackground() = 0;
    };

    CommandDispatcher (EditorSession& session, UiParameterWriter& writer, Window& window);

    /** The body of the native function: [command, data] in, the reply out. */
    juce::var handleCall (const juce::Array<juce::var>& arguments);

    /** The dispatcher: compares the command with the seventeen names exactly. */
    juce::var handleNativeRequest (const juce::String& command, const juce::var& data);

private:
    juce::var stateWith (std::initializer_list<std::pair<const char*, juce::var>> extras);
    void beginNewTransaction();

    juce::var initialise();
    juce::var set (const juce::var& data);
    juce::var setMany (const juce::var& data);
    juce::var ui (const juce::var& data);
    juce::var selectSlot (const juce::var& data);
    juce::var copyAB();
    juce::var changeBand (bool add, const juce::var& data);
    juce::var loadPreset (const juce::var& data);
    juce::var savePreset (const juce::var& data);
    juce::var audition (const juce::var& data);
    juce::var linearQuality (const juce::var& data);
    juce::var undoOrRedo (bool undo);

    EditorSession& session;
    VeltoLmAudioProcessor& processor;
    UiParameterWriter& writer;
    Window& window;

    JUCE_DECLARE_NON_COPYABLE (CommandDispatcher)
};
} // namespace velto
