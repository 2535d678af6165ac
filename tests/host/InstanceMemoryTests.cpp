#include "tests/support/HostedBundle.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTO_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VELTO_HAS_ADDRESS_SANITIZER
#define VELTO_HAS_ADDRESS_SANITIZER 0
#endif

namespace
{
constexpr int blockSize = 512;
constexpr int instanceCount = 4;

// The process's resident set in bytes, as the kernel counts it.
long long residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long long pages = 0, resident = -1;
    statm >> pages >> resident;
    return resident * static_cast<long long> (sysconf (_SC_PAGESIZE));
}

void processNoise (juce::AudioPluginInstance& instance, double seconds, double rate)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::minstd_rand random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (int b = 0; b < static_cast<int> (seconds * rate) / blockSize; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, noise (random));

        instance.processBlock (buffer, midi);
    }
}

struct Share
{
    double rate;
    bool linearPhase;
    long long bytes;
};

void PrintTo (const Share& share, std::ostream* out)
{
    *out << share.rate << " Hz" << (share.linearPhase ? ", linear phase, " : ", ") << (share.bytes >> 20)
         << " MB";
}

// One process per rate (the test runner starts each case on its own), so no case reuses the
// memory another freed.
class InstanceMemory : public testing::TestWithParam<Share>
{
protected:
    static void SetUpTestSuite() { description = velto::test::scanBundle(); }

    static void TearDownTestSuite() { description.reset(); }

    std::unique_ptr<juce::AudioPluginInstance> createPreparedInstance (const Share& share)
    {
        auto instance = velto::test::createBundleInstance (*description);

        if (instance == nullptr)
            return nullptr;

        // Reaches the module with the first process call, as a host's automation would.
        for (auto* p : instance->getParameters())
            if (p->getName (100) == "Linear Phase")
                p->setValueNotifyingHost (share.linearPhase ? 1.0f : 0.0f);

        instance->prepareToPlay (share.rate, blockSize);
        return instance;
    }

    static inline std::unique_ptr<juce::PluginDescription> description;
};

// An instance keeps resident only what its mode runs: in zero latency none of the linear-phase
// path's lines and kernels (seconds of audio at every quality), however high the rate, and in
// linear phase at quality 0 none of the higher qualities'. The shares are a fraction of what
// any one of those buffers would add.
TEST_P (InstanceMemory, InstancesKeepOnlyWhatTheirModeUsesResident)
{
#if defined(__SANITIZE_ADDRESS__) || VELTO_HAS_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer's redzones, shadow and quarantine of freed blocks keep "
                    "memory resident that the module never wrote or has let go";
#endif
    ASSERT_NE (description, nullptr);
    const auto share = GetParam();

    // The module's code, its libraries and the framework's singletons come with the first
    // instance; only what each further one adds is counted.
    auto first = createPreparedInstance (share);
    ASSERT_NE (first, nullptr);
    processNoise (*first, 0.25, share.rate);

    const auto before = residentBytes();
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    for (int k = 0; k < instanceCount; ++k)
    {
        instances.push_back (createPreparedInstance (share));
        ASSERT_NE (instances.back(), nullptr);
    }

    for (auto& instance : instances)
        processNoise (*instance, 1.0, share.rate);

    const auto perInstance = (residentBytes() - before) / instanceCount;
    EXPECT_LE (perInstance, share.bytes)
        << share.rate << " Hz: " << static_cast<double> (perInstance) / (1 << 20) << " MB per instance";

    for (auto& instance : instances)
        instance->releaseResources();

    first->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Rates, InstanceMemory,
                          testing::Values (Share{48000.0, false, 10ll << 20},
                                           Share{192000.0, false, 12ll << 20},
                                           Share{48000.0, true, 10ll << 20}),
                          [] (const testing::TestParamInfo<Share>& info)
                          {
                              return std::to_string (static_cast<int> (info.param.rate)) + "Hz" +
                                     (info.param.linearPhase ? "LinearPhase" : "ZeroLatency");
                          });
} // namespace
