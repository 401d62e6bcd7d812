// tests/robustness/bad_file_test.cpp
//
// Files that are not what the layout promised: one that cannot be opened
// or read (no permission, a directory, a FIFO, a device, a missing or
// vanished name), one that shrank after its layout was taken or ends inside
// a block, and names with spaces, control and non-ASCII characters. Opening
// fails with velkor:fileOpenNoMessage naming the file as given; a short
// file reads as zeros past its end. Nothing is left open or held.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>

#include "tests/robustness/cases.h"
#include "tests/robustness/child_process.h"

namespace {

using fuzzing::FileView;
using fuzzing::ModuleCase;

// 0 when the call failed to open `name` as it must, else a code saying why not.
int openFailure(const ModuleCase& c, const std::string& name)
{
    const robust::Called called = robust::callOn(harness::velkorModule(), c, name);
    if (called.result.identifier != "velkor:fileOpenNoMessage") return 1;
    if (called.result.message != "could not open '" + name + "' for reading") return 2;
    if (called.descriptorsAfter != called.descriptorsBefore) return 3;
    if (hz::liveHostBlocks() != 0) return 4;
    return 0;
}

class BadFile : public ::testing::Test {
protected:
    fixture::TempDir dir;
    ModuleCase c = robust::representative('B');
};

TEST_F(BadFile, NamesThatOpenNoRegularFileFailToOpen)
{
    const std::string regular = dir.file("image.ntf");
    robust::writeFile(regular, c.fileBytes);
    const std::string folder = dir.file("a folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string vanished = dir.file("vanished.ntf");
    robust::writeFile(vanished, c.fileBytes);
    ASSERT_EQ(unlink(vanished.c_str()), 0);
    const std::string dangling = dir.file("dangling");
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    const std::string toFolder = dir.file("to-folder");
    ASSERT_EQ(symlink(folder.c_str(), toFolder.c_str()), 0);
    const std::string names[] = {
        folder,   "/dev/null", dir.file("missing.ntf"),          vanished, regular + "/inner", "", dir.path() + "/",
        dangling, toFolder,    dir.file(std::string(5000, 'n')),
    };
    for (const std::string& name : names) EXPECT_EQ(openFailure(c, name), 0) << "'" << name << "'";
}

// Opening a FIFO for reading waits for a writer; the call must not.
TEST_F(BadFile, FifoFailsToOpenWithoutWaitingForAWriter)
{
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int status = robust::runInChild([&] { return openFailure(c, fifo); }, 5);
    EXPECT_NE(status, robust::kChildHung) << "the call still waited on the FIFO after 5 s";
    EXPECT_EQ(status, 0);
}

// Root reads any file whatever its mode, so the call is made from a child
// that has given up root for the "nobody" user.
TEST_F(BadFile, UnreadableFileFailsToOpen)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string locked = dir.file("locked.ntf");
    robust::writeFile(locked, c.fileBytes);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    constexpr int kCannotDropRoot = 77;
    const int status = robust::runInChild(
        [&] {
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                return kCannotDropRoot;
            if (access(locked.c_str(), R_OK) == 0) return kCannotDropRoot;
            return openFailure(c, locked);
        },
        30);
    if (status == kCannotDropRoot) GTEST_SKIP() << "cannot run as a user who is refused the file";
    EXPECT_EQ(status, 0);
}

// The layout describes the whole file; the file on disk has been cut.
// Every sample whose bytes are gone reads as 0 (never as a fresh block's
// 0xA5 fill or a previous unit's bytes), every other sample as stored.
TEST_F(BadFile, FileCutShortReadsZerosPastItsEnd)
{
    const std::string path = dir.file("cut.ntf");
    for (char mode : robust::kModes)
        for (bool region : {false, true}) {
            ModuleCase m = robust::representative(mode, region);
            const size_t data = m.fileBytes.size() - 37 - fixture::kTrailingJunkBytes;
            // Before the data, at its start, inside a sample, inside the
            // first block, half way, one byte short.
            for (size_t cut : {size_t(10), size_t(37), size_t(38), size_t(37 + 7), 37 + data / 2, 37 + data - 1}) {
                std::vector<uint8_t> kept(m.fileBytes.begin(), m.fileBytes.begin() + cut);
                robust::writeFile(path, kept);
                const robust::Called called = robust::callOn(harness::velkorModule(), m, path);
                EXPECT_EQ(fuzzing::checkOutcome(m, called.result, FileView::of(kept)), "")
                    << mode << (region ? " region" : " whole") << ", cut at " << cut;
                EXPECT_EQ(called.descriptorsAfter, called.descriptorsBefore);
            }
        }
}

// Names are passed to the system exactly as given: nothing trimmed,
// nothing interpreted.
TEST_F(BadFile, NamesWithSpacesAndNonAsciiOpenAsGiven)
{
    const std::string names[] = {"with space.ntf",
                                 "  padded  ",
                                 "\xC3\xBCn\xC3\xAF"
                                 "c\xC3\xB8"
                                 "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.ntf",
                                 "tab\tand\nnewline",
                                 "-starts-with-dash",
                                 "*?[glob]",
                                 "'quoted' \"twice\""};
    for (const std::string& name : names) {
        const std::string path = dir.file(name);
        robust::writeFile(path, c.fileBytes);
        const robust::Called called = robust::callOn(harness::velkorModule(), c, path);
        EXPECT_EQ(fuzzing::checkOutcome(c, called.result, FileView::of(c.fileBytes)), "") << name;
        EXPECT_EQ(called.descriptorsAfter, called.descriptorsBefore);
    }
    // Only the padded name exists: the trimmed one must not be found.
    EXPECT_EQ(openFailure(c, dir.file("padded")), 0);
    EXPECT_EQ(openFailure(c, dir.file("  padded")), 0);
}

}  // namespace
