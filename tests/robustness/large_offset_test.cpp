// tests/robustness/large_offset_test.cpp
//
// What bit other readers of this format, at the module's level: offsets
// and sizes that pass 4 GiB (image data that crosses 2^32 in a sparse
// file), block spans that end past 2^32 columns, read units of more than
// 2^32 bytes, and claimed sizes far beyond the host's limit, which must
// fail before anything of that size is allocated.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include "tests/robustness/cases.h"
#include "tests/robustness/child_process.h"

namespace {

using fuzzing::FileView;
using fuzzing::ModuleCase;

constexpr uint64_t k4GiB = uint64_t(1) << 32;

// A sparse file of `size` bytes holding `view`'s extents.
void writeSparse(const std::string& path, const FileView& view)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, off_t(view.size)), 0);
    for (const auto& e : view.extents)
        ASSERT_EQ(pwrite(fd, e.bytes.data(), e.bytes.size(), off_t(e.offset)), ssize_t(e.bytes.size()));
    close(fd);
}

long peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

class LargeOffsets : public ::testing::Test {
protected:
    fixture::TempDir dir;
    std::string path = dir.file("sparse.ntf");
};

// Two blocks of 20 x 2 pixels, 2 bands, starting 50 bytes before 4 GiB:
// the first block ends past 2^32 and the second lies wholly beyond it.
TEST_F(LargeOffsets, ImageDataCrossing4GiBIsReadWhereItLies)
{
    for (char mode : robust::kModes) {
        fixture::BlockLayout layout;
        layout.mode = mode;
        layout.blockWidth = 20;
        layout.blockHeight = 2;
        const auto data = fixture::encodeImageData(fixture::patternImage(2, 40, 2, 8), layout);
        ModuleCase c;
        c.planarConfiguration = std::string(1, mode);
        c.imageWidth = 40, c.imageHeight = 2, c.samplesPerPixel = 2, c.bitsPerSample = 8;
        c.offsetStart = double(k4GiB - 50), c.tileWidth = 20, c.tileHeight = 2, c.pixelType = 1;
        const FileView file{k4GiB + 200, {{k4GiB - 50, data}}};
        writeSparse(path, file);
        for (const bool secondBlockOnly : {false, true}) {
            if (secondBlockOnly) {
                c.region = fuzzing::RegionShape::proper;
                c.rowStart = 0, c.rowIncr = 1, c.rowStop = 1;
                c.colStart = 25, c.colIncr = 2, c.colStop = harness::kInf;
            }
            const robust::Called called = robust::callOn(harness::velkorModule(), c, path);
            EXPECT_EQ(fuzzing::checkOutcome(c, called.result, file), "") << mode << (secondBlockOnly ? " region" : "");
        }
    }
}

// offsetStart 2^32 + 100 is taken whole: the read starts at byte 2^32 + 100,
// not at byte 100, whose different bytes a 32-bit field would read.
TEST_F(LargeOffsets, OffsetPast4GiBIsTakenWhole)
{
    for (char mode : {'B', 'R'}) {
        fixture::BlockLayout layout;
        layout.mode = mode;
        layout.blockWidth = 8;
        layout.blockHeight = 4;
        const auto data = fixture::encodeImageData(fixture::patternImage(8, 16, 2, 8), layout);
        const std::vector<uint8_t> decoy(data.size(), 0xEE);
        ModuleCase c;
        c.planarConfiguration = std::string(1, mode);
        c.imageWidth = 16, c.imageHeight = 8, c.samplesPerPixel = 2, c.bitsPerSample = 8;
        c.offsetStart = double(k4GiB + 100), c.tileWidth = 8, c.tileHeight = 4, c.pixelType = 1;
        const FileView file{k4GiB + 100 + data.size(), {{100, decoy}, {k4GiB + 100, data}}};
        writeSparse(path, file);
        for (const bool region : {false, true}) {
            if (region) {
                c.region = fuzzing::RegionShape::proper;
                c.rowStart = 1, c.rowIncr = 2, c.rowStop = harness::kInf;
                c.colStart = 5, c.colIncr = 3, c.colStop = 15;
            }
            const robust::Called called = robust::callOn(harness::velkorModule(), c, path);
            ASSERT_TRUE(called.result.ok()) << called.result.message;
            EXPECT_EQ(fuzzing::checkOutcome(c, called.result, file), "") << mode << (region ? " region" : "");
            const auto* first = static_cast<const uint8_t*>(hz::dataOf(*called.result.output));
            if (!region) {
                EXPECT_EQ(first[0], data[0]) << mode << ": the first sample is byte 2^32 + 100";
            }
            EXPECT_EQ(called.descriptorsAfter, called.descriptorsBefore);
        }
    }
}

// A block 3 x 2^30 columns wide: the second one starts at column 3 x 2^30
// and its span ends past 2^32, where a 32-bit end would wrap below its
// start. The region takes the last columns of the image, in that block.
TEST_F(LargeOffsets, BlockSpanEndingPast2To32ColumnsIsFound)
{
    const uint64_t blockWidth = uint64_t(3) << 30;
    const uint64_t blockBytes = blockWidth / 8;  // 1 bit per sample
    const uint64_t firstWanted = k4GiB - 8;
    std::vector<uint8_t> pattern(16);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(0x5A ^ (i * 37));
    const uint64_t at = blockBytes + (firstWanted - blockWidth) / 8 - 4;
    const FileView file{2 * blockBytes, {{at, pattern}}};
    writeSparse(path, file);
    for (char mode : {'B', 'R'}) {
        ModuleCase c;
        c.planarConfiguration = std::string(1, mode);
        c.imageWidth = double(k4GiB - 1), c.imageHeight = 1, c.samplesPerPixel = 1, c.bitsPerSample = 1;
        c.offsetStart = 0, c.tileWidth = double(blockWidth), c.tileHeight = 1, c.pixelType = 1;
        c.region = fuzzing::RegionShape::proper;
        c.rowStart = 0, c.rowIncr = 1, c.rowStop = 0;
        c.colStart = double(firstWanted), c.colIncr = 1, c.colStop = harness::kInf;
        c.capBytes = uint64_t(1) << 30;
        const robust::Called called = robust::callOn(harness::velkorModule(), c, path);
        ASSERT_TRUE(called.result.ok()) << called.result.message;
        EXPECT_EQ(harness::shapeOf(*called.result.output), (std::vector<size_t>{1, 7, 1}));
        EXPECT_EQ(fuzzing::checkOutcome(c, called.result, file), "") << mode;
    }
}

// Read units of more than 2^32 bytes: one band-block, a pixel-interleaved
// block whose bands only together pass 2^32, and one band-row. A 32-bit
// count would wrap to a small buffer and the read would overrun it; the
// module must ask for the exact count and fail, allocating nothing of it.
TEST_F(LargeOffsets, ReadUnitOver4GiBFailsWithTheExactCount)
{
    robust::writeFile(path, std::vector<uint8_t>(64, 1));
    struct Unit {
        char mode;
        double width, height, bands, bits;
        uint64_t bytes;
    };
    const Unit units[] = {
        {'B', 65537, 65536, 1, 8, uint64_t(65537) * 65536},
        {'P', 46341, 46341, 2, 8, uint64_t(46341) * 46341 * 2},
        {'R', 536870913, 1, 1, 64, uint64_t(536870913) * 8},
    };
    const long rssBefore = peakRssMiB();
    for (const Unit& u : units) {
        ModuleCase c;
        c.planarConfiguration = std::string(1, u.mode);
        c.imageWidth = u.width, c.imageHeight = u.height, c.samplesPerPixel = u.bands, c.bitsPerSample = u.bits;
        c.offsetStart = 0, c.tileWidth = 0, c.tileHeight = 0, c.pixelType = 1;
        c.region = fuzzing::RegionShape::proper;
        c.rowStart = 0, c.rowIncr = 1, c.rowStop = 0, c.colStart = 0, c.colIncr = 1, c.colStop = 0;
        c.capBytes = uint64_t(1) << 40;  // the host would give it: only the module's 32-bit request stops it
        const robust::Called called = robust::callOn(harness::velkorModule(), c, path);
        EXPECT_EQ(called.result.identifier, "velkor:memoryAllocation") << u.mode;
        EXPECT_EQ(called.result.message, "could not allocate " + std::to_string(u.bytes) + " bytes") << u.mode;
        EXPECT_EQ(called.descriptorsAfter, called.descriptorsBefore);
        EXPECT_EQ(hz::liveHostBlocks(), 0u);
    }
    EXPECT_LT(peakRssMiB() - rssBefore, 256);
}

// Layouts claiming outputs far beyond the host's limit fail in the host's
// size check, before a byte is allocated or the file is walked.
TEST_F(LargeOffsets, HugeClaimedOutputFailsBeforeAllocating)
{
    robust::writeFile(path, std::vector<uint8_t>(64, 1));
    struct Claim {
        double width, height, bands, bits;
        uint64_t capBytes;
    };
    const Claim claims[] = {
        {4294967295.0, 4294967295.0, 65535, 64, uint64_t(1) << 40},  // the byte count overflows 64 bits
        {65536, 32768, 1, 8, uint64_t(1) << 30},                     // 2 GiB against a 1 GiB limit
    };
    const long rssBefore = peakRssMiB();
    for (const Claim& claim : claims) {
        ModuleCase c;
        c.planarConfiguration = "B";
        c.imageWidth = claim.width, c.imageHeight = claim.height, c.samplesPerPixel = claim.bands;
        c.bitsPerSample = claim.bits, c.tileWidth = 256, c.tileHeight = 256, c.pixelType = 1;
        c.capBytes = claim.capBytes;
        const auto started = std::chrono::steady_clock::now();
        const robust::Called called = robust::callOn(harness::velkorModule(), c, path);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_EQ(called.result.identifier, "hz:outOfMemory") << claim.width;
        EXPECT_EQ(called.descriptorsAfter, called.descriptorsBefore);
        EXPECT_EQ(hz::liveHostBlocks(), 0u);
    }
    EXPECT_LT(peakRssMiB() - rssBefore, 256);
}

// A mode-R block taller than the image costs the rows of the image, not
// the rows the block claims (4 billion seeks would take minutes).
TEST_F(LargeOffsets, TallBlockInModeRCostsOnlyTheImageRows)
{
    robust::writeFile(path, std::vector<uint8_t>(64, 7));
    ModuleCase c;
    c.planarConfiguration = "R";
    c.imageWidth = 3, c.imageHeight = 2, c.samplesPerPixel = 2, c.bitsPerSample = 8;
    c.tileWidth = 2, c.tileHeight = 4294967295.0, c.pixelType = 1;
    c.fileBytes.assign(64, 7);
    const int status = robust::runInChild(
        [&] {
            const robust::Called called = robust::callOn(harness::velkorModule(), c, path);
            return fuzzing::checkOutcome(c, called.result, FileView::of(c.fileBytes)).empty() ? 0 : 1;
        },
        10);
    EXPECT_NE(status, robust::kChildHung) << "reading a 3 x 2 image took more than 10 s";
    EXPECT_EQ(status, 0);
}

}  // namespace
