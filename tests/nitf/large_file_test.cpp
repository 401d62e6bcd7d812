// tests/nitf/large_file_test.cpp
//
// A sparse file of more than 5 GiB: the second image's subheader lies past
// 4 GiB. The reader must locate it with 64-bit sums. The first image's data
// starts below 4 GiB and ends past it; the second's starts past 4 GiB, and
// its layout names that offset whole (the module's offsetStart is 64-bit).
#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

namespace nitf::test {
namespace {

TEST(LargeFile, SegmentsPast4GiBAreLocatedExactly)
{
    FileToWrite f;
    // 80 blocks of 8192 x 8192 bytes: 5 GiB of data in one segment.
    ImageToWrite big = patternImage(1, 1, 1, 8, 'B', 0, 0);
    big.rows = 81920;
    big.cols = 65536;
    big.blockWidth = big.blockHeight = 8192;
    big.data.length = blockDataBytes(big);
    // Skipping ahead leaves a hole: the file is sparse and costs no disk.
    big.data.write = [length = big.data.length](std::ostream& out) {
        out.seekp(static_cast<std::streamoff>(length - 1), std::ios::cur);
        out.put('\x01');
    };
    f.images = {big, patternImage(10, 10, 1, 8, 'B', 0, 0)};

    const std::string path = temporaryPath("sparse-5GiB.ntf");
    const WrittenLayout layout = writeNitf(path, f);
    const NitfFile file = readNitf(path);
    std::filesystem::remove(path);

    ASSERT_EQ(big.data.length, 5ull << 30);
    EXPECT_EQ(file.fileSize, layout.fileLength);
    ASSERT_EQ(file.images.size(), 2u);
    const ImageSegment& first = file.images[0];
    const ImageSegment& second = file.images[1];
    EXPECT_EQ(first.dataLength, 5ull << 30);
    EXPECT_EQ(requiredDataBytes(first), 5ull << 30);
    EXPECT_EQ(second.subheaderOffset, layout.subheaderOffsets[1]);
    EXPECT_GT(second.subheaderOffset, 1ull << 32);
    EXPECT_EQ(second.dataOffset, layout.blockOffsets[1]);
    EXPECT_EQ(second.nrows, 10u);
    EXPECT_EQ(missingDataBytes(first, file.fileSize), 0u);
    EXPECT_EQ(missingDataBytes(second, file.fileSize), 0u);
    EXPECT_TRUE(first.readable) << first.refusal.identifier << ": " << first.refusal.message;
    EXPECT_TRUE(second.readable) << second.refusal.identifier << ": " << second.refusal.message;
    EXPECT_EQ(layoutFor(path, second).offsetStart, double(layout.blockOffsets[1]));
}

}  // namespace
}  // namespace nitf::test
