#include "tests/support/HostedBundle.h"
#include "tests/support/HostedComponent.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <chrono>
#include <map>
#include <thread>
#include <time.h>
#include <unistd.h>

// Until a host's run loop attaches (on Linux only through an open editor's frame), the module
// serves its messages on a thread of its own. That thread must deliver what the module posts,
// and must sleep while nothing is posted.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

using velto::test::findParameter;
using velto::test::patienceSeconds;
using velto::test::queryComponent;

/** Processor time of a thread of this process, to the nanosecond: the kernel's per-thread
    clock, whose identifier it forms from the thread id. */
double threadCpuSeconds (int tid)
{
    const auto clock = static_cast<clockid_t> ((~static_cast<unsigned> (tid) << 3) | 6u);
    timespec now{};
    return ::clock_gettime (clock, &now) == 0 ? (double)now.tv_sec + (double)now.tv_nsec * 1e-9 : 0.0;
}

struct ThreadCounts
{
    juce::String name;
    double cpuSeconds = 0.0;
    juce::int64 wakeUps = 0;
};

/** Processor time and wake-ups (context switches) of every thread of this process but the
    calling one, which hosts the audio, and the framework's timer threads, which wake on their
    own schedule to post due timers. */
std::map<int, ThreadCounts> sampleOtherThreads()
{
    std::map<int, ThreadCounts> threads;
    const auto self = (int)::gettid();

    for (const auto& task :
         juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto tid = task.getFileName().getIntValue();
        ThreadCounts counts;
        counts.name = task.getChildFile ("comm").loadFileAsString().trim();

        if (tid == self || counts.name.startsWith ("JUCE Timer"))
            continue;

        counts.cpuSeconds = threadCpuSeconds (tid);

        for (const auto& line :
             juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.contains ("ctxt_switches:"))
                counts.wakeUps += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        threads[tid] = counts;
    }

    return threads;
}

/** What the threads alive at the end did since the start (all of it for those born since). */
ThreadCounts activitySince (const std::map<int, ThreadCounts>& start, const std::map<int, ThreadCounts>& end,
                            juce::String& described)
{
    ThreadCounts total;

    for (const auto& [tid, counts] : end)
    {
        const auto found = start.find (tid);
        const auto begin = found != start.end() ? found->second : ThreadCounts{};
        const auto cpu = counts.cpuSeconds - begin.cpuSeconds;
        const auto wakeUps = counts.wakeUps - begin.wakeUps;
        total.cpuSeconds += cpu;
        total.wakeUps += wakeUps;
        described << counts.name << " (" << tid << "): " << juce::String (cpu * 1000.0, 2) << " ms, "
                  << wakeUps << " wake-ups\n";
    }

    return total;
}

class ModuleMessageThread : public testing::Test
{
protected:
    static void SetUpTestSuite() { description = velto::test::scanBundle(); }

    static void TearDownTestSuite() { description.reset(); }

    void SetUp() override
    {
        ASSERT_NE (description, nullptr);
        instance = velto::test::createBundleInstance (*description);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (sampleRate, blockSize);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    void processBlock()
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, 0.25f * std::sin (0.05f * (float)(blocks * blockSize + i)));

        instance->processBlock (buffer, midi);
        ++blocks;
    }

    static inline std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;
    int blocks = 0;
};

// The audio thread posts the change as an asynchronous update; the module's thread turns it
// into the host's latency restart, which the host then takes on its own message thread.
TEST_F (ModuleMessageThread, DeliversLatencyChangesWithTheEditorClosed)
{
    ASSERT_EQ (instance->getActiveEditor(), nullptr);
    auto* linearPhase = findParameter (*instance, "Linear Phase");
    ASSERT_NE (linearPhase, nullptr);
    const auto processor = queryComponent<Steinberg::Vst::IAudioProcessor> (*instance);
    ASSERT_TRUE (processor);

    for (const auto mode : {1.0f, 0.0f})
    {
        const auto previous = processor->getLatencySamples();
        linearPhase->setValueNotifyingHost (mode);
        const auto end = juce::Time::getMillisecondCounterHiRes() + patienceSeconds * 1000.0;

        // The module's own figure changes with the block that reads the mode; the host's only
        // once the module's thread has told it.
        while ((processor->getLatencySamples() == previous ||
                instance->getLatencySamples() != (int)processor->getLatencySamples()) &&
               juce::Time::getMillisecondCounterHiRes() < end)
        {
            processBlock();

            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }

            std::this_thread::yield();
        }

        EXPECT_NE (processor->getLatencySamples(), previous) << "mode " << mode;
        EXPECT_EQ (instance->getLatencySamples(), (int)processor->getLatencySamples()) << "mode " << mode;
    }
}

// A second of audio at the real-time pace: a thread that polls its queue wakes about a thousand
// times and spends percents of a core; one that waits for its descriptors hardly wakes at all.
TEST_F (ModuleMessageThread, SleepsWhileAudioRunsWithTheEditorClosed)
{
    ASSERT_EQ (instance->getActiveEditor(), nullptr);

    // The first blocks set the engine up; the thread may serve what that posts.
    for (int i = 0; i < 8; ++i)
        processBlock();

    const auto blockPeriod = std::chrono::duration<double> (blockSize / sampleRate);
    const auto before = sampleOtherThreads();
    const auto start = std::chrono::steady_clock::now();

    for (int block = 0; block < (int)(1.0 / blockPeriod.count()); ++block)
    {
        processBlock();
        std::this_thread::sleep_until (start + blockPeriod * (block + 1));
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    juce::String threads;
    const auto activity = activitySince (before, sampleOtherThreads(), threads);

    // Generous bounds against a polling loop, not figures of speed.
    EXPECT_LT (activity.cpuSeconds, 0.005 * seconds) << threads;
    EXPECT_LT ((double)activity.wakeUps, 100.0 * seconds) << threads;
}
} // namespace
