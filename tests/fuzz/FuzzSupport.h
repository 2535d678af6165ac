#pragma once

#include "editor/preferences/UiConfig.h"
#include "editor/protocol/ProtocolValues.h"
#include "processor/SnapshotSlot.h"
#include "processor/VeltoLmAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <unistd.h>

/** The entry point of every fuzz target, called by libFuzzer or by the replay. */
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

/** What the fuzz targets share. Every target checks its own failures and aborts on one, so a
    fuzzing run and the replay under CTest catch the same things; the sanitizers and the
    fuzzer's time-out catch the rest. */
namespace velto::fuzz
{
[[noreturn]] inline void fail (const juce::String& what)
{
    std::fprintf (stderr, "velto fuzz failure: %s\n", what.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

/** The framework's message thread and GUI singletons, as inside a host. The replay's test
    main already has them; a fuzzer program makes its own, once, and never shuts them down:
    libFuzzer leaves through exit(), after the framework's own statics are gone. */
inline void ensureMessageThread()
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) [[maybe_unused]]
        static const auto* initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>().release();
}

/** Delivers what the input left queued (async updates, timers), as a host's loop would. */
inline void drainMessages()
{
    for (int i = 0; i < 64 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** A folder of the process's own below the temporary folder, emptied for every input and
    removed at exit. */
class Sandbox
{
public:
    Sandbox()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("velto-fuzz-" + juce::String (static_cast<int> (getpid())) + "-" +
                                   juce::Uuid().toString()))
    {
        root.createDirectory();
    }

    ~Sandbox() { root.deleteRecursively(); }

    /** Removes everything inside. */
    void clear() const
    {
        for (const auto& child : root.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            child.deleteRecursively();
    }

    /** Fails when anything below the root other than a folder is a file `allowed` refuses. */
    void checkFiles (const std::function<bool (const juce::File&)>& allowed) const
    {
        for (const auto& file : root.findChildFiles (juce::File::findFiles, true, "*"))
            if (!allowed (file))
                fail ("a file was written outside its folder: " + file.getFullPathName());
    }

    const juce::File root;

    JUCE_DECLARE_NON_COPYABLE (Sandbox)
};

/** One processor for the whole run, put back to its fresh state before every input so that
    an input's effect never depends on the inputs before it. */
class ProcessorFixture
{
public:
    void reset()
    {
        // Straight into the tree: a state load is the slowest step of an input, and the fresh
        // state needs none of its checks or migrations.
        processor.valueTreeState.replaceState (freshState.createCopy());
        processor.snapshotA = {};
        processor.snapshotB = {};
        processor.activeSnapshot = SnapshotSlot::none;
        processor.engine.auditionBand.store (-1);
        processor.engine.analyser.resolution.store (2);
        processor.undoManager.clearUndoHistory();
    }

    /** Fails unless every parameter is finite and inside its range, both as the host reads it
        (normalised) and as the audio path reads it (the raw value). */
    void checkParameters (const char* after)
    {
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

            if (ranged == nullptr)
                continue;

            const auto& range = ranged->getNormalisableRange();
            const auto normalised = ranged->getValue();
            const auto raw = processor.valueTreeState.getRawParameterValue (ranged->getParameterID())->load();

            if (!(normalised >= 0.0f && normalised <= 1.0f) || !std::isfinite (raw) || raw < range.start ||
                raw > range.end)
                fail (ranged->getParameterID() + " is " + juce::String (raw) + " (normalised " +
                      juce::String (normalised) + ") after " + after);
        }
    }

    VeltoLmAudioProcessor processor;

private:
    const juce::ValueTree freshState = processor.valueTreeState.copyState();
};

/** The settings of an editor opening on a fresh project, before the preferences file is laid
    over them, assembled in the editor's order. */
inline UiConfig makeEditorSettings()
{
    auto config = parseStoredUiConfig ({});

    for (const auto& [key, value] :
         std::initializer_list<std::pair<const char*, juce::var>>{{"language", "en"},
                                                                  {"scale", 1.0},
                                                                  {"tips", "follow"},
                                                                  {"spectrum", true},
                                                                  {"range", 12},
                                                                  {"outputLink", true},
                                                                  {"spectrumPost", true},
                                                                  {"spectrumPre", false},
                                                                  {"spectrumGrab", false},
                                                                  {"pianoRoll", false}})
        setObjectProperty (config, key, value);

    normaliseUiChoice (config, "spectrumRange", {60.0, 90.0, 120.0}, 90.0);
    normaliseUiChoice (config, "spectrumResolution", {0.0, 1.0, 2.0, 3.0}, 2.0);
    normaliseUiChoice (config, "spectrumSpeed", {0.0, 1.0, 2.0}, 1.0);
    normaliseUiChoice (config, "spectrumTilt", {0.0, 1.5, 3.0, 4.5, 6.0}, 0.0);
    setObjectProperty (config, "theme", "light");
    return config;
}
} // namespace velto::fuzz
