// tests/cli/output_file_test.cpp
//
// The output appears only when complete: nothing at the destination (and
// no temporary file) unless commit() ran, an existing file untouched by a
// failed write, the ordinary file mode after the rename, and a folder that
// cannot be written is a Failure, not a crash. A handled signal leaves no
// temporary file; a reader of OUT never finds it missing while it is
// replaced; OUT naming the input is refused.
// Relies on: cli/output_file.h, tests/fixture/fixture.h (TempDir).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli/cli_error.h"
#include "cli/output_file.h"
#include "tests/fixture/fixture.h"

namespace velkor_cli {
namespace {

namespace fs = std::filesystem;

size_t entriesIn(const std::string& dir) { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OutputFile, NothingAppearsWithoutCommit)
{
    fixture::TempDir dir;
    const std::string out = dir.file("out.npy");
    {
        OutputFile f(out);
        f.write("abc", 3);
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(entriesIn(dir.path()), 0u);
}

TEST(OutputFile, CommitRenamesIntoPlaceWithTheOrdinaryMode)
{
    fixture::TempDir dir;
    const std::string out = dir.file("out.npy");
    {
        OutputFile f(out);
        f.write("abc", 3);
        f.commit();
    }
    EXPECT_EQ(contentsOf(out), "abc");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(OutputFile, AFailedWriteLeavesAnExistingFileAlone)
{
    fixture::TempDir dir;
    const std::string out = dir.file("out.png");
    std::ofstream(out) << "earlier result";
    {
        OutputFile f(out);
        f.write("partial", 7);
    }
    EXPECT_EQ(contentsOf(out), "earlier result");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(OutputFile, AnUnwritableFolderIsAFailure)
{
    try {
        OutputFile f("/nonexistent-folder/out.npy");
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const Failure& e) {
        EXPECT_EQ(e.identifier, "cli:outputFile");
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder"), std::string::npos) << e.what();
    }
}

using Placement = OutputFile::Placement;

// Both ways of holding the file, in every test that runs through commit.
class OutputFilePlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(OutputFilePlacement, CommitReplacesAndLeavesOnlyOut)
{
    fixture::TempDir dir;
    const std::string out = dir.file("out.npy");
    std::ofstream(out) << "earlier result";
    OutputFile f(out, GetParam());
    // Unnamed falls back to a named file where the file system has no O_TMPFILE.
    if (GetParam() == Placement::Named) {
        EXPECT_FALSE(f.unnamed());
    }
    if (GetParam() == Placement::Unnamed && !f.unnamed()) std::cout << "note: no O_TMPFILE in " << dir.path() << '\n';
    f.write("new", 3);
    f.commit();
    EXPECT_EQ(contentsOf(out), "new");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// A signal that ends the process while the file is being written, in the
// writing thread or another one, leaves nothing in OUT's folder, and the
// process still ends by that signal.
TEST_P(OutputFilePlacement, HandledSignalsLeaveNoTemporaryFile)
{
    std::string ignored;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        for (bool fromAnotherThread : {false, true}) {
            fixture::TempDir dir;
            const std::string out = dir.file("out.npy");
            constexpr int kIgnored = 3, kSurvived = 4;
            const pid_t pid = fork();
            if (pid == 0) {
                struct sigaction current;
                sigaction(sig, nullptr, &current);
                if (current.sa_handler == SIG_IGN) _exit(kIgnored);
                OutputFile f(out, GetParam());
                const std::vector<char> bytes(1 << 20, 'x');
                f.write(bytes.data(), bytes.size());
                std::fflush(f.stream());
                if (fromAnotherThread) std::thread([sig] { kill(getpid(), sig); }).join();
                else kill(getpid(), sig);
                for (int i = 0; i < 100; ++i) usleep(10000);
                _exit(kSurvived);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status) && WEXITSTATUS(status) == kIgnored) {
                ignored += " " + std::to_string(sig);
                continue;
            }
            const std::string what =
                "signal " + std::to_string(sig) + (fromAnotherThread ? " from another thread" : "");
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << what << ": status " << status;
            EXPECT_EQ(entriesIn(dir.path()), 0u) << what << " left a file behind";
        }
    if (!ignored.empty()) GTEST_SKIP() << "the test runner ignores signal(s)" << ignored << ": not tested";
}

// A reader polling OUT while it is replaced over and over always finds a
// whole file: the old one or the new one, never none.
TEST_P(OutputFilePlacement, ReplacingOutNeverLeavesItMissing)
{
    fixture::TempDir dir;
    const std::string out = dir.file("out.npy");
    std::ofstream(out) << "0";
    std::atomic<bool> done{false};
    std::atomic<long> looks{0}, missing{0};
    std::thread reader([&] {
        struct stat info;
        while (!done) {
            if (stat(out.c_str(), &info) != 0) ++missing;
            ++looks;
        }
    });
    for (int i = 0; i < 400; ++i) {
        syncOutputsOnCommit(i % 8 == 0);  // a few with --sync
        OutputFile f(out, GetParam());
        const std::string text = std::to_string(i);
        f.write(text.data(), text.size());
        f.commit();
    }
    syncOutputsOnCommit(false);
    done = true;
    reader.join();
    EXPECT_GT(looks.load(), 400);
    EXPECT_EQ(missing.load(), 0) << "OUT was missing " << missing << " times in " << looks << " looks";
    EXPECT_EQ(contentsOf(out), "399");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

INSTANTIATE_TEST_SUITE_P(, OutputFilePlacement, ::testing::Values(Placement::Unnamed, Placement::Named),
                         [](const auto& info) { return info.param == Placement::Unnamed ? "Unnamed" : "Named"; });

TEST(OutputFile, OutNamingTheInputIsRefused)
{
    fixture::TempDir dir;
    const std::string input = dir.file("input.npy");
    std::ofstream(input) << "input";
    const std::string hard = dir.file("hard.npy"), soft = dir.file("soft.npy"), other = dir.file("other.npy");
    ASSERT_EQ(link(input.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(input.c_str(), soft.c_str()), 0);
    std::ofstream(other) << "input";
    for (const std::string& out : {input, hard, soft, dir.path() + "/./input.npy"}) {
        try {
            refuseOutputOverInput(out, input);
            ADD_FAILURE() << out << " was not refused";
        } catch (const Failure& e) {
            EXPECT_EQ(e.identifier, "cli:outputIsInput");
            EXPECT_NE(std::string(e.what()).find("'" + out + "'"), std::string::npos) << e.what();
        }
    }
    // A different file with the same bytes, a missing OUT or a missing input.
    EXPECT_NO_THROW(refuseOutputOverInput(other, input));
    EXPECT_NO_THROW(refuseOutputOverInput(dir.file("new.npy"), input));
    EXPECT_NO_THROW(refuseOutputOverInput(input, dir.file("missing.ntf")));
}

}  // namespace
}  // namespace velkor_cli
