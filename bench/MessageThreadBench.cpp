#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <time.h>
#include <unistd.h>

// What the built module's threads cost while a host processes in real time with the editor
// closed: each thread's processor time and wake-ups over the run, read from /proc. The host's
// own thread is the audio thread; every other thread of the process belongs to the module or
// to the host's framework, which starts none of its own here.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct ThreadSample
{
    juce::String name;
    double cpuSeconds = 0.0;
    juce::int64 switches = 0;
};

/** Processor time of any thread of this process, to the nanosecond: the kernel's per-thread
    clock, whose identifier it forms from the thread id. */
double threadCpuSeconds (pid_t tid)
{
    const auto clock = static_cast<clockid_t> ((~static_cast<unsigned> (tid) << 3) | 6u);
    timespec now{};
    return ::clock_gettime (clock, &now) == 0 ? (double)now.tv_sec + (double)now.tv_nsec * 1e-9 : 0.0;
}

std::map<int, ThreadSample> sampleThreads()
{
    std::map<int, ThreadSample> threads;

    for (const auto& task :
         juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        ThreadSample sample;
        sample.name = task.getChildFile ("comm").loadFileAsString().trim();
        const auto tid = task.getFileName().getIntValue();
        sample.cpuSeconds = threadCpuSeconds (tid);

        for (const auto& line :
             juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.contains ("ctxt_switches:"))
                sample.switches += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        threads[tid] = sample;
    }

    return threads;
}

std::unique_ptr<juce::AudioPluginInstance> loadModule()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::File (VELTO_VST3_BUNDLE).getFullPathName());

    if (found.size() != 1)
        return nullptr;

    juce::String error;
    return format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
}

void setParameter (juce::AudioPluginInstance& instance, const juce::String& name, float value)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            parameter->setValueNotifyingHost (value);
}

void BM_ModuleThreadsWithEditorClosed (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    auto instance = loadModule();

    if (instance == nullptr)
    {
        state.SkipWithError ("the built bundle did not load");
        return;
    }

    for (int band = 1; band <= 24; ++band)
    {
        const auto prefix = "Band " + juce::String (band);
        setParameter (*instance, prefix + " Present", 1.0f);
        setParameter (*instance, prefix + " Enabled", 1.0f);
        setParameter (*instance, prefix + " Type", 0.0f);
        setParameter (*instance, prefix + " Frequency", (float)band / 25.0f);
        setParameter (*instance, prefix + " Gain", band % 2 == 0 ? 0.6f : 0.4f);
    }

    instance->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto blockPeriod = std::chrono::duration<double> (blockSize / sampleRate);
    const auto seconds = (double)state.range (0);
    const auto blocks = (int)(seconds / blockPeriod.count());
    const auto audioThread = (int)::gettid();

    int block = 0;

    const auto processFor = [&] (int count)
    {
        const auto start = std::chrono::steady_clock::now();

        for (int i = 0; i < count; ++i, ++block)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int s = 0; s < blockSize; ++s)
                    buffer.setSample (channel, s, 0.25f * std::sin (0.05f * (float)(block * blockSize + s)));

            instance->processBlock (buffer, midi);
            std::this_thread::sleep_until (start + blockPeriod * (i + 1));
        }
    };

    // The parameter tree's timer runs fast for a while after the bands were set; the figures
    // are those of a host that has been playing for a while.
    processFor ((int)(2.0 / blockPeriod.count()));

    for (auto _ : state)
    {
        const auto before = sampleThreads();
        const auto start = std::chrono::steady_clock::now();
        processFor (blocks);

        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const auto after = sampleThreads();

        double audioCpu = 0.0, othersCpu = 0.0, timerCpu = 0.0;
        juce::int64 othersWakes = 0, timerWakes = 0;

        for (const auto& [tid, end] : after)
        {
            const auto found = before.find (tid);
            const auto begin = found != before.end() ? found->second : ThreadSample{};
            const auto cpu = end.cpuSeconds - begin.cpuSeconds;
            const auto wakes = end.switches - begin.switches;

            // The plug-in's message thread keeps the process's name: the framework's is longer
            // than a thread name may be. Each thread's share goes to the error stream.
            std::fprintf (stderr, "thread %d (%s): %.4f %% of a core, %.1f wake-ups/s\n", tid,
                          tid == audioThread ? "audio" : end.name.toRawUTF8(), 100.0 * cpu / elapsed,
                          (double)wakes / elapsed);

            if (tid == audioThread)
                audioCpu += cpu;
            else if (end.name.startsWith ("JUCE Timer"))
            {
                timerCpu += cpu;
                timerWakes += wakes;
            }
            else
            {
                othersCpu += cpu;
                othersWakes += wakes;
            }
        }

        state.SetIterationTime (elapsed);
        state.counters["audio_cpu_pct"] = 100.0 * audioCpu / elapsed;
        state.counters["others_cpu_pct"] = 100.0 * othersCpu / elapsed;
        state.counters["others_wakes_per_s"] = (double)othersWakes / elapsed;
        state.counters["timer_cpu_pct"] = 100.0 * timerCpu / elapsed;
        state.counters["timer_wakes_per_s"] = (double)timerWakes / elapsed;
        state.counters["threads"] = (double)after.size();
    }

    instance->releaseResources();
}
} // namespace

// "others" are all threads but the audio thread and the framework's timer thread.
BENCHMARK (BM_ModuleThreadsWithEditorClosed)
    ->Arg (10)
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kSecond);

BENCHMARK_MAIN();
