// Replays every kept input of one fuzz target (its seed corpus and every finding) through the
// target's own LLVMFuzzerTestOneInput, one test per file, so a finding stays a regression test
// in the ordinary build. A failure aborts the test's process, as it stops the fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
namespace fs = std::filesystem;

std::vector<fs::path> keptInputs()
{
    std::vector<fs::path> files;

    for (const auto* kind : {"corpus", "findings"})
    {
        const auto folder = fs::path (VELTO_FUZZ_SOURCE_DIR) / kind / VELTO_FUZZ_TARGET_NAME;

        if (!fs::is_directory (folder))
            continue;

        for (const auto& entry : fs::directory_iterator (folder))
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                files.push_back (entry.path());
    }

    std::sort (files.begin(), files.end());
    return files;
}

std::string testNameFor (const fs::path& file)
{
    auto name = file.parent_path().parent_path().filename().string() + "_" + file.filename().string();
    std::replace_if (
        name.begin(), name.end(), [] (char c) { return !std::isalnum (static_cast<unsigned char> (c)); },
        '_');
    return name;
}

class KeptInput : public ::testing::TestWithParam<fs::path>
{
};

TEST_P (KeptInput, PassesTheTargetsChecks)
{
    std::ifstream in (GetParam(), std::ios::binary);
    ASSERT_TRUE (in) << GetParam();
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());
}

INSTANTIATE_TEST_SUITE_P (Replay, KeptInput, ::testing::ValuesIn (keptInputs()),
                          [] (const ::testing::TestParamInfo<fs::path>& input)
                          { return testNameFor (input.param); });
} // namespace
