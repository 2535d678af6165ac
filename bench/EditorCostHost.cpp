// What the open editor costs: the built bundle hosted through the framework's VST3 hosting, its
// editor in a real window on the X display it is given, eight bands set, with noise played in
// real time or nothing at all. It opens the editor a few times, timing each from the request to
// the drawn page, then keeps the last one open, lets it settle and reads the processor time of
// every process involved from /proc. Driven by scripts/editor-cost.sh; prints lines of text.

#include "tests/support/EditorWindow.h"
#include "tests/support/ModuleDiagnostics.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace juce
{
// The framework's own loop step: it sleeps until a message or an event arrives.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

// Xlib's default handler ends the process; a property the framework sets on a display without
// a window manager, or a window gone under a capture, is no reason to.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

struct Arguments
{
    juce::String bundle;
    bool audio = false;
    bool openEditor = true;
    int opens = 3;
    double settleSeconds = 8.0;
    double measureSeconds = 10.0;
    int xServerPid = -1;
};

std::optional<Arguments> parse (int argc, char** argv)
{
    Arguments a;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto value = arg.fromFirstOccurrenceOf ("=", false, false);

        if (arg.startsWith ("--bundle="))
            a.bundle = value;
        else if (arg == "--audio")
            a.audio = true;
        else if (arg == "--idle")
            a.audio = false;
        else if (arg == "--no-editor")
            a.openEditor = false;
        else if (arg.startsWith ("--opens="))
            a.opens = juce::jmax (1, value.getIntValue());
        else if (arg.startsWith ("--settle="))
            a.settleSeconds = juce::jmax (0.0, value.getDoubleValue());
        else if (arg.startsWith ("--measure="))
            a.measureSeconds = juce::jmax (1.0, value.getDoubleValue());
        else if (arg.startsWith ("--x-server-pid="))
            a.xServerPid = value.getIntValue();
        else
            return std::nullopt;
    }

    if (a.bundle.isEmpty())
        return std::nullopt;

    return a;
}

//==============================================================================
/** Runs the message loop until stop() is called, sleeping while nothing happens, as a host's
    own loop does (a polling loop would be counted as the editor's cost). */
class MessageLoop
{
public:
    void runUntil (const std::function<bool()>& done, double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration> (
                                            std::chrono::duration<double> (seconds));

        // A timer wakes the loop to look at the clock and the predicate.
        struct Waker : juce::Timer
        {
            void timerCallback() override {}
        } waker;
        waker.startTimer (20);

        while (!done() && Clock::now() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    void runFor (double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration> (
                                            std::chrono::duration<double> (seconds));
        bool finished = false;

        struct Ender : juce::Timer
        {
            Clock::time_point end;
            bool* finished = nullptr;
            void timerCallback() override
            {
                if (Clock::now() >= end)
                    *finished = true;
            }
        } ender;
        ender.end = end;
        ender.finished = &finished;
        ender.startTimer (250);

        while (!finished)
            juce::dispatchNextMessageOnSystemQueue (false);
    }
};

//==============================================================================
struct ProcessInfo
{
    int pid = 0;
    int parent = 0;
    juce::String name;
    unsigned long long ticks = 0; // user and system time of all its threads
};

std::optional<ProcessInfo> readProcess (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();

    if (stat.isEmpty())
        return std::nullopt;

    ProcessInfo info;
    info.pid = pid;
    info.name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
    const auto fields =
        juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

    // After the name: state, ppid, ... utime is the 12th, stime the 13th.
    if (fields.size() < 13)
        return std::nullopt;

    info.parent = fields[1].getIntValue();
    info.ticks =
        (unsigned long long)fields[11].getLargeIntValue() + (unsigned long long)fields[12].getLargeIntValue();
    return info;
}

// The processes below this one, from the kernel's list of each one's children.
std::vector<ProcessInfo> descendants()
{
    std::vector<ProcessInfo> found;
    std::vector<int> pending{::getpid()};

    while (!pending.empty())
    {
        const auto pid = pending.back();
        pending.pop_back();

        for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task")
                                    .findChildFiles (juce::File::findDirectories, false))
            for (const auto& child :
                 juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " \n", ""))
                if (const auto childPid = child.getIntValue(); childPid > 0)
                    if (auto info = readProcess (childPid))
                    {
                        found.push_back (*info);
                        pending.push_back (childPid);
                    }
    }

    return found;
}

/** This process and all its descendants, plus any extra process asked for. */
std::map<int, ProcessInfo> snapshot (int extraPid)
{
    std::map<int, ProcessInfo> ours;

    for (const auto pid : {(int)::getpid(), extraPid})
        if (auto info = pid > 0 ? readProcess (pid) : std::nullopt)
            ours[pid] = *info;

    for (const auto& p : descendants())
        ours[p.pid] = p;

    return ours;
}

juce::String roleOf (const ProcessInfo& p, int xServerPid)
{
    if (p.pid == ::getpid())
        return "host";

    if (p.pid == xServerPid)
        return "xserver";

    if (p.name.startsWith ("velto-webview"))
        return "helper";

    return p.name;
}

//==============================================================================
/** The module's own counts of what crossed its web view. */
juce::var diagnostics (const juce::File& module)
{
    return velto::test::moduleDiagnostics (module);
}

juce::int64 count (const juce::var& d, const char* direction, const char* key)
{
    return (juce::int64)d[direction].getProperty (key, 0);
}

//==============================================================================
/** Watches an opening editor from a thread of its own (with its own X connection): when the
    helper and the engine's processes appear, when the page asks for its state and gets its
    first frame, and when the window shows the drawn page. */
class OpeningWatch
{
public:
    OpeningWatch (juce::Rectangle<int> area, juce::File moduleFile, juce::int64 initialisesBefore,
                  juce::int64 framesBefore)
        : region (area), module (std::move (moduleFile)), initialises (initialisesBefore),
          frames (framesBefore), start (Clock::now())
    {
        thread = std::thread ([this] { run(); });
    }

    ~OpeningWatch()
    {
        stopping = true;
        thread.join();
    }

    bool isDone() const { return done.load(); }

    /** Milliseconds from the request to each step, -1 for a step not seen. */
    std::map<juce::String, double> getTimes() const
    {
        const std::scoped_lock lock (timesLock);
        return times;
    }

private:
    void note (const juce::String& step)
    {
        const std::scoped_lock lock (timesLock);

        if (times.find (step) == times.end())
            times[step] = millisecondsSince (start);
    }

    // The page is drawn when the window is no longer one plain ground: many colours, no one
    // colour covering nearly all of it. Read from rows across the window, not the whole of it:
    // a full capture every few milliseconds would keep the X server busy, and slow down the
    // very opening it watches.
    bool isDrawn (Display* display) const
    {
        constexpr int rows = 24;
        std::unordered_map<std::uint32_t, int> histogram;
        int samples = 0;

        for (int r = 0; r < rows; ++r)
        {
            const auto y = region.getY() + region.getHeight() * (2 * r + 1) / (2 * rows);
            auto* shot = XGetImage (display, DefaultRootWindow (display), region.getX(), y,
                                    (unsigned)region.getWidth(), 1, AllPlanes, ZPixmap);

            if (shot == nullptr)
                return false;

            for (int x = 0; x < region.getWidth(); ++x)
            {
                ++histogram[(std::uint32_t)XGetPixel (shot, x, 0) & 0xffffffu];
                ++samples;
            }

            XDestroyImage (shot);
        }

        int dominant = 0;

        for (const auto& [colour, n] : histogram)
            dominant = std::max (dominant, n);

        return histogram.size() > 50 && dominant < samples * 0.95;
    }

    void run()
    {
        auto* display = XOpenDisplay (nullptr);

        while (!stopping && !done)
        {
            for (const auto& p : descendants())
            {
                if (p.name.startsWith ("velto-webview"))
                    note ("helper");
                else if (p.name.startsWith ("WebKitWebProces"))
                    note ("webProcess");
                else if (p.name.startsWith ("WebKitNetworkPr"))
                    note ("networkProcess");
            }

            const auto d = diagnostics (module);

            if (count (d, "fromPage", "velto:initialize") > initialises)
                note ("initialize");

            if (count (d, "toPage", "veltoFrame") > frames)
                note ("firstFrame");

            if (display != nullptr && isDrawn (display))
            {
                note ("drawn");
                done = true;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        if (display != nullptr)
            XCloseDisplay (display);

        // Wakes the message loop to see that the watch is done.
        juce::MessageManager::callAsync ([] {});
    }

    const juce::Rectangle<int> region;
    const juce::File module;
    const juce::int64 initialises, frames;
    const Clock::time_point start;
    mutable std::mutex timesLock;
    std::map<juce::String, double> times;
    std::atomic<bool> stopping{false}, done{false};
    std::thread thread;
};

//==============================================================================
class CostHost
{
public:
    explicit CostHost (Arguments a) : args (std::move (a)) {}

    int run()
    {
        const auto bundle = juce::File (args.bundle);
        module = bundle.getChildFile ("Contents/x86_64-linux/Velto EQ.so");

        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat format;
        format.findAllTypesForFile (found, bundle.getFullPathName());

        if (found.size() != 1)
        {
            std::fprintf (stderr, "no plug-in in %s\n", bundle.getFullPathName().toRawUTF8());
            return 1;
        }

        juce::String error;
        instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

        if (instance == nullptr)
        {
            std::fprintf (stderr, "no instance: %s\n", error.toRawUTF8());
            return 1;
        }

        instance->prepareToPlay (sampleRate, blockSize);
        setBands();

        if (args.audio)
            startAudio();

        if (args.openEditor)
            for (int i = 1; i <= args.opens; ++i)
            {
                if (!open (i))
                {
                    stopAudio();
                    return 1;
                }

                if (i < args.opens)
                {
                    close();
                    loop.runFor (0.5);
                }
            }

        loop.runFor (args.settleSeconds);
        measure();

        close();
        stopAudio();
        instance->releaseResources();
        instance.reset();
        return 0;
    }

private:
    void setParameter (const juce::String& name, float normalised)
    {
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
            {
                p->setValueNotifyingHost (normalised);
                return;
            }

        std::fprintf (stderr, "no parameter %s\n", name.toRawUTF8());
    }

    // Eight bells across the range, alternately boosting and cutting, one with dynamics.
    void setBands()
    {
        for (int n = 1; n <= 8; ++n)
        {
            const auto band = "Band " + juce::String (n);
            setParameter (band + " Present", 1.0f);
            setParameter (band + " Enabled", 1.0f);
            setParameter (band + " Frequency", (float)(n - 0.5) / 8.0f);
            setParameter (band + " Gain", n % 2 == 0 ? 0.4f : 0.6f);
        }

        setParameter ("Band 3 Dynamic", 1.0f);
    }

    // Noise block after block, paced by the clock as a sound card would pace it.
    void startAudio()
    {
        playing = true;
        audio = std::thread (
            [this]
            {
                const auto channels =
                    juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
                juce::AudioBuffer<float> buffer (channels, blockSize);
                juce::MidiBuffer midi;
                juce::Random random (1);
                const auto period = std::chrono::duration_cast<Clock::duration> (
                    std::chrono::duration<double> (blockSize / sampleRate));
                auto next = Clock::now();

                while (playing)
                {
                    for (int c = 0; c < channels; ++c)
                        for (int s = 0; s < blockSize; ++s)
                            buffer.setSample (c, s, 0.25f * (random.nextFloat() * 2.0f - 1.0f));

                    instance->processBlock (buffer, midi);
                    next += period;
                    std::this_thread::sleep_until (next);
                }
            });
    }

    void stopAudio()
    {
        playing = false;

        if (audio.joinable())
            audio.join();
    }

    bool open (int number)
    {
        const auto before = diagnostics (module);
        const auto start = Clock::now();
        auto* editor = instance->createEditorIfNeeded();

        if (editor == nullptr)
        {
            std::fprintf (stderr, "no editor\n");
            return false;
        }

        window = velto::test::makeEditorWindow (*editor);
        XSetErrorHandler (ignoreXError);
        const auto requested = millisecondsSince (start);

        std::map<juce::String, double> times;

        {
            OpeningWatch watch (window->getScreenBounds(), module,
                                count (before, "fromPage", "velto:initialize"),
                                count (before, "toPage", "veltoFrame"));
            loop.runUntil ([&] { return watch.isDone(); }, 60.0);
            times = watch.getTimes();
        }

        juce::String line;
        line << "open " << number << " window=" << juce::String (requested, 1);

        for (const auto* step :
             {"helper", "webProcess", "networkProcess", "initialize", "firstFrame", "drawn"})
            line << " " << step << "="
                 << (times.count (step) != 0 ? juce::String (times[step], 1) : juce::String ("-1"));

        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
        return times.count ("drawn") != 0;
    }

    void close()
    {
        auto* editor = instance->getActiveEditor();

        if (editor != nullptr)
        {
            if (window != nullptr)
                window->removeChildComponent (editor);

            delete editor;
        }

        window.reset();
    }

    void measure()
    {
        const auto ticksPerSecond = (double)::sysconf (_SC_CLK_TCK);
        const auto before = snapshot (args.xServerPid);
        const auto start = Clock::now();
        loop.runFor (args.measureSeconds);
        const auto seconds = millisecondsSince (start) / 1000.0;
        const auto after = snapshot (args.xServerPid);

        for (const auto& [pid, p] : after)
        {
            const auto found = before.find (pid);
            const auto startTicks = found != before.end() ? found->second.ticks : 0ull;
            const auto percent = 100.0 * (double)(p.ticks - startTicks) / ticksPerSecond / seconds;
            std::printf ("cpu %s %d %.1f\n", roleOf (p, args.xServerPid).toRawUTF8(), pid, percent);
        }

        std::fflush (stdout);
    }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    const Arguments args;
    juce::File module;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::Component> window;
    MessageLoop loop;
    std::atomic<bool> playing{false};
    std::thread audio;
};
} // namespace

int main (int argc, char** argv)
{
    const auto args = parse (argc, argv);

    if (!args.has_value())
    {
        std::fprintf (stderr,
                      "usage: EditorCostHost --bundle=PATH [--audio|--idle] [--no-editor] [--opens=N]\n"
                      "                      [--settle=S] [--measure=S] [--x-server-pid=PID]\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    XSetErrorHandler (ignoreXError);
    return CostHost (*args).run();
}
