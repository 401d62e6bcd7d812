// tests/files/output_file_test.cpp
//
// The output appears only when complete: nothing at the destination (and
// no temporary file) unless commit() ran, an existing file untouched by a
// failed write, the ordinary file mode (the umask's) after the rename, and
// a folder that cannot be written is an error, not a crash. A handled
// signal leaves no temporary file, and a forked child ended by one leaves
// its parent's file alone; a reader of OUT never finds it missing while it
// is replaced. The folder of a path, as every writer computes it.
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

#include "files/output_file.h"
#include "files/paths.h"
#include "host/identified_error.h"
#include "tests/fixture/fixture.h"

namespace velkor_files {
namespace {

namespace fs = std::filesystem;
using Placement = OutputFile::Placement;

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

// The mode is 0666 less the umask in force at the commit, whatever it is:
// 077 gives 0600 (an output no other user may read), not a fixed mode.
TEST(OutputFile, TheModeFollowsTheUmask)
{
    const mode_t before = umask(0);
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002), mode_t(027), mode_t(0)})
        for (Placement placement : {Placement::Unnamed, Placement::Named}) {
            fixture::TempDir dir;
            const std::string out = dir.file("out.tif");
            umask(mask);
            {
                OutputFile f(out, placement);
                f.write("abc", 3);
                f.commit();
            }
            umask(0);
            struct stat info;
            ASSERT_EQ(stat(out.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "umask 0" << std::oct << mask;
        }
    umask(before);
}

// What a writer puts through descriptor() (libtiff writes, seeks back and
// reads its own directories) is what commit() renames into place.
TEST(OutputFile, TheDescriptorReadsBackWhatItWrote)
{
    fixture::TempDir dir;
    const std::string out = dir.file("out.tif");
    {
        OutputFile f(out);
        ASSERT_EQ(pwrite(f.descriptor(), "header+data", 11, 0), 11);
        char back[6] = {};
        ASSERT_EQ(pread(f.descriptor(), back, 6, 0), 6);
        EXPECT_EQ(std::string(back, 6), "header");
        ASSERT_EQ(pwrite(f.descriptor(), "HEADER", 6, 0), 6);
        f.commit();
    }
    EXPECT_EQ(contentsOf(out), "HEADER+data");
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
    } catch (const velkor::IdentifiedError& e) {
        EXPECT_EQ(e.identifier, "cli:outputFile");
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder"), std::string::npos) << e.what();
    }
}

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
                ignored.append(1, ' ').append(std::to_string(sig));
                continue;
            }
            const std::string what =
                "signal " + std::to_string(sig) + (fromAnotherThread ? " from another thread" : "");
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << what << ": status " << status;
            EXPECT_EQ(entriesIn(dir.path()), 0u) << what << " left a file behind";
        }
    if (!ignored.empty()) GTEST_SKIP() << "the test runner ignores signal(s)" << ignored << ": not tested";
}

// A child forked while the parent writes (a Python process's workers)
// inherits the handler and the table of temporary files; a signal that
// ends the child must not remove the parent's file, which then still
// commits.
TEST_P(OutputFilePlacement, AForkedChildEndedByASignalLeavesTheParentsFile)
{
    fixture::TempDir dir;
    const std::string out = dir.file("out.npy");
    OutputFile f(out, GetParam());
    f.write("parent", 6);
    std::fflush(f.stream());
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction current;
        sigaction(SIGTERM, nullptr, &current);
        if (current.sa_handler == SIG_IGN) _exit(3);
        kill(getpid(), SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "the test runner ignores SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    f.commit();
    EXPECT_EQ(contentsOf(out), "parent");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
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

struct FolderCase {
    const char* path;
    const char* folder;
};
const FolderCase kFolders[] = {
    {"out.tif", "."},          // no slash: the working folder
    {"/out.tif", "/"},         // the root
    {"a/b/out.tif", "a/b"},    // relative
    {"/x/y/out.npy", "/x/y"},  // absolute
    {"a/b/", "a/b"},           // the text before the last slash, nothing resolved
    {"./out.png", "."},
};
TEST(FolderOf, TheTextBeforeTheLastSlash)
{
    for (const FolderCase& c : kFolders) EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace velkor_files
