// tests/cli/output_file_test.cpp
//
// The output appears only when complete: nothing at the destination (and
// no temporary file) unless commit() ran, an existing file untouched by a
// failed write, the ordinary file mode after the rename, and a folder that
// cannot be written is a Failure, not a crash.
// Relies on: cli/output_file.h, tests/fixture/fixture.h (TempDir).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace velkor_cli
