// tests/cli/changed_file_test.cpp
//
// A NITF file that changes while `velkor read` reads it: cut short, rewritten
// in place or replaced under its name after the headers were read, between
// the stripes of a striped .npy read or after a single read. The tool must
// fail with nitf:truncated or nitf:fileChanged and leave no output, where it
// used to write the missing samples as zeros; --allow-truncated takes a cut
// file's zeros but not another file under the name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "cli/cli_error.h"
#include "cli/read_command.h"
#include "nitf/writer.h"
#include "runtime/host_runtime.h"
#include "tests/fixture/fixture.h"

namespace velkor_cli {
namespace {

// One 8-bit band of rows x cols in blocks of 1024 x 1024; returns where the
// image data starts.
uint64_t writeNitf(const std::string& path, uint32_t rows, uint32_t cols)
{
    nitf::ImageToWrite image;
    image.rows = rows;
    image.cols = cols;
    image.blockWidth = std::min<uint32_t>(cols, 1024);
    image.blockHeight = std::min<uint32_t>(rows, 1024);
    std::vector<uint8_t> data(nitf::blockDataBytes(image));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 255 + 1);  // never 0
    const uint64_t dataBytes = data.size();
    image.data = nitf::ImageData::fromBytes(std::move(data));
    nitf::FileToWrite file;
    file.images.push_back(std::move(image));
    nitf::writeNitf(path, file);
    return std::filesystem::file_size(path) - dataBytes;
}

std::string failureOf(const ReadOptions& o)
{
    try {
        runRead(o);
        return "";
    } catch (const velkor::IdentifiedError& e) {
        return e.identifier + ": " + e.what();
    }
}

void setModifiedTime(const std::string& path, time_t seconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 123}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool noTemporaryLeft(const fixture::TempDir& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind(".velkor-", 0) == 0) return false;
    return true;
}

struct Change {
    const char* what;
    bool allowTruncated;
    std::function<void(const std::string& path, uint64_t dataStart, const fixture::TempDir& dir)> change;
    const char* outcome;  // identifier prefix of the failure; "" for success
};

// Cut 100 bytes into the last block row (block rows of 1024 x 8192 bytes).
void cutLastBlockRow(const std::string& path, uint64_t dataStart, const fixture::TempDir&)
{
    const uint64_t blockRow = 1024 * 8192;
    const uint64_t blockRows = (std::filesystem::file_size(path) - dataStart) / blockRow;
    ASSERT_EQ(truncate(path.c_str(), off_t(dataStart + (blockRows - 1) * blockRow + 100)), 0);
}

void rewriteInPlace(const std::string& path, uint64_t dataStart, const fixture::TempDir&)
{
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "\0\0\0\0", 4, off_t(dataStart)), 4);
    close(fd);
    setModifiedTime(path, 1000000000);  // a time no clock tick can hide
}

void replaceUnderTheName(const std::string& path, uint64_t, const fixture::TempDir& dir)
{
    std::filesystem::copy_file(path, dir.file("copy.ntf"));
    ASSERT_EQ(std::rename(dir.file("copy.ntf").c_str(), path.c_str()), 0);
}

const Change kChanges[] = {
    {"cut short", false, cutLastBlockRow, "nitf:truncated: image 1: the file '"},
    {"rewritten in place, same size", false, rewriteInPlace, "nitf:fileChanged: image 1: the file '"},
    {"replaced by a copy under the name", false, replaceUnderTheName, "nitf:fileChanged: image 1: the file '"},
    {"cut short, --allow-truncated", true, cutLastBlockRow, ""},
    {"replaced, --allow-truncated", true, replaceUnderTheName, "nitf:fileChanged: image 1: the file '"},
};

TEST(ChangedFile, BetweenStripesOfAStripedNpyReadFailsAndLeavesNoOutput)
{
    // 4096 x 8192 bytes: 32 MiB of output, read in stripes of 16 MiB.
    for (const Change& c : kChanges) {
        SCOPED_TRACE(c.what);
        fixture::TempDir dir;
        ReadOptions o;
        o.file = dir.file("scene.ntf");
        o.output = dir.file("scene.npy");
        o.threads = 1;  // stripes one after another, so the ones after a change are never read
        o.allowTruncated = c.allowTruncated;
        const uint64_t dataStart = writeNitf(o.file, 4096, 8192);
        int calls = 0;
        o.afterModuleCall = [&] {
            if (++calls == 1) c.change(o.file, dataStart, dir);
        };
        const std::string failure = failureOf(o);
        EXPECT_GE(calls, 1);
        EXPECT_EQ(failure.rfind(c.outcome, 0), 0u) << failure;
        EXPECT_TRUE(noTemporaryLeft(dir));
        if (*c.outcome) {
            EXPECT_EQ(calls, 1) << "the stripes after the change must not be read";
            EXPECT_FALSE(std::filesystem::exists(o.output));
            continue;
        }
        EXPECT_EQ(calls, 2);
        // Accepted: the samples past the cut are zeros, the ones before it are data.
        std::ifstream in(o.output, std::ios::binary);
        const std::string npy{std::istreambuf_iterator<char>(in), {}};
        ASSERT_GT(npy.size(), uint64_t(4096) * 8192);
        const size_t header = npy.size() - size_t(4096) * 8192;
        // Column 8191 is read by the second stripe, after the cut.
        EXPECT_EQ(npy[header + 4095 + size_t(4096) * 8191], '\0');  // row 4095: past the cut
        EXPECT_NE(npy[header + 3000 + size_t(4096) * 8191], '\0');  // row 3000: before it
    }
}

TEST(ChangedFile, AfterASingleReadFailsForNpyAndPng)
{
    for (const char* out : {"small.npy", "small.png"}) {
        for (const Change& c : kChanges) {
            SCOPED_TRACE(std::string(out) + ", " + c.what);
            fixture::TempDir dir;
            ReadOptions o;
            o.file = dir.file("small.ntf");
            o.output = dir.file(out);
            o.allowTruncated = c.allowTruncated;
            const uint64_t dataStart = writeNitf(o.file, 1024 + 200, 8192);
            o.afterModuleCall = [&] { c.change(o.file, dataStart, dir); };
            o.rows = "1000:";  // rows 1000 to 1223: 1.8 MiB, one call
            const std::string failure = failureOf(o);
            EXPECT_EQ(failure.rfind(c.outcome, 0), 0u) << failure;
            EXPECT_EQ(std::filesystem::exists(o.output), !*c.outcome);
            EXPECT_TRUE(noTemporaryLeft(dir));
        }
    }
}

TEST(ChangedFile, UnchangedFileReadsAsBefore)
{
    fixture::TempDir dir;
    ReadOptions o;
    o.file = dir.file("scene.ntf");
    o.output = dir.file("scene.npy");
    o.threads = 1;  // stripes one after another, so the ones after a change are never read
    writeNitf(o.file, 4096, 8192);
    int calls = 0;
    o.afterModuleCall = [&] { ++calls; };
    EXPECT_EQ(failureOf(o), "");
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace velkor_cli
