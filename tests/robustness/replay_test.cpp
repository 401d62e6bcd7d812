// tests/robustness/replay_test.cpp
//
// The fuzzers' seeds and every input kept in fuzz/regressions, replayed as
// ordinary tests through the same checks the fuzzers make (module inputs
// through the tapped module, as the fuzzer runs them, so their file faults
// strike).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/cli_case.h"
#include "fuzz/module_case.h"
#include "fuzz/nitf_case.h"
#include "tests/module/harness.h"
#include "tests/robustness/child_process.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Each input runs in a child process, so one that hangs (as a FIFO for a
// file once did) fails after 10 s instead of stopping the test run.
void replayModuleInputs(const fs::path& folder, size_t atLeast)
{
    const auto files = filesIn(folder);
    ASSERT_GE(files.size(), atLeast) << folder;
    const fuzzing::Workspace workspace;
    (void)harness::tappedModule();  // loaded once, before the children
    for (const auto& file : files) {
        const std::vector<uint8_t> bytes = readAll(file);
        const int status = robust::runInChild(
            [&] {
                const fuzzing::Verdict v = fuzzing::runModuleCase(
                    harness::tappedModule(), fuzzing::decodeModuleCase(bytes.data(), bytes.size()), workspace);
                if (v.failure.empty()) return 0;
                std::fprintf(stderr, "%s: %s\n", file.filename().c_str(), v.failure.c_str());
                return 1;
            },
            10);
        EXPECT_EQ(status, 0) << file.filename() << (status == robust::kChildHung ? ": still running after 10 s" : "");
    }
}

TEST(ModuleFuzzInputs, SeedCorpusHoldsEveryPromise)
{
    replayModuleInputs(fs::path(VELKOR_FUZZ_FOLDER) / "corpus" / "module", 40);
}

TEST(ModuleFuzzInputs, RegressionsHoldEveryPromise)
{
    replayModuleInputs(fs::path(VELKOR_FUZZ_FOLDER) / "regressions" / "module", 0);
}

// The seeds must reach the module's reading, not stop at the first check.
TEST(ModuleFuzzInputs, ImageSeedsSucceedAndErrorSeedsFail)
{
    const fuzzing::Workspace workspace;
    for (const auto& file : filesIn(fs::path(VELKOR_FUZZ_FOLDER) / "corpus" / "module")) {
        const std::vector<uint8_t> bytes = readAll(file);
        const fuzzing::Verdict v = fuzzing::runModuleCase(
            harness::tappedModule(), fuzzing::decodeModuleCase(bytes.data(), bytes.size()), workspace);
        const std::string name = file.filename().string();
        EXPECT_TRUE(v.ran) << name;
        if (name.rfind("error-", 0) == 0) EXPECT_NE(v.identifier, "") << name;
        else EXPECT_EQ(v.identifier, "") << name;
    }
}

void replayNitfFiles(const fs::path& folder, size_t atLeast)
{
    const auto files = filesIn(folder);
    ASSERT_GE(files.size(), atLeast) << folder;
    for (const auto& file : files) {
        const std::vector<uint8_t> bytes = readAll(file);
        EXPECT_EQ(fuzzing::checkNitfFile(harness::velkorModule(), bytes.data(), bytes.size()), "") << file.filename();
    }
}

TEST(NitfFuzzInputs, SeedCorpusHoldsEveryPromise)
{
    replayNitfFiles(fs::path(VELKOR_FUZZ_FOLDER) / "corpus" / "nitf", 10);
}

TEST(NitfFuzzInputs, RegressionsHoldEveryPromise)
{
    replayNitfFiles(fs::path(VELKOR_FUZZ_FOLDER) / "regressions" / "nitf", 0);
}

// The real samples of the folder VELKOR_SAMPLES (ctest sets it), when it is there.
TEST(NitfFuzzInputs, SamplesHoldEveryPromise)
{
    const char* env = std::getenv("VELKOR_SAMPLES");
    if (!env || !*env) GTEST_SKIP() << "VELKOR_SAMPLES is not set (run the tests through ctest)";
    const fs::path samples = env;
    if (!fs::is_directory(samples)) GTEST_SKIP() << samples << " is absent";
    replayNitfFiles(samples, 1);
}

void replayCliInputs(const fs::path& folder, size_t atLeast)
{
    const auto files = filesIn(folder);
    ASSERT_GE(files.size(), atLeast) << folder;
    for (const auto& file : files) {
        const std::vector<uint8_t> bytes = readAll(file);
        EXPECT_EQ(fuzzing::checkCliInput(harness::velkorModule(), bytes.data(), bytes.size()), "") << file.filename();
    }
}

TEST(CliFuzzInputs, SeedCorpusHoldsEveryPromise)
{
    replayCliInputs(fs::path(VELKOR_FUZZ_FOLDER) / "corpus" / "cli", 5);
}

TEST(CliFuzzInputs, RegressionsHoldEveryPromise)
{
    replayCliInputs(fs::path(VELKOR_FUZZ_FOLDER) / "regressions" / "cli", 0);
}

}  // namespace
