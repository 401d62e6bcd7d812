// tests/cli/needed_data_test.cpp
//
// How far into the file a read reaches. For the whole image it must equal
// what the header reader derives for the segment (requiredDataBytes) in
// every mode and at packed widths; for a window it ends with the last block
// the window meets (in S, in the last band's pass). The truncation check
// refuses one byte short and names the missing count.
#include <gtest/gtest.h>

#include "cli/read_command.h"
#include "nitf/writer.h"

namespace velkor_cli {
namespace {

nitf::Layout layoutOf(char mode, uint32_t bands, unsigned bits, uint32_t tw, uint32_t th)
{
    nitf::Layout l;
    l.imageWidth = 100, l.imageHeight = 70;
    l.samplesPerPixel = bands, l.bitsPerSample = bits;
    l.planarConfiguration = std::string(1, mode);
    l.offsetStart = 1000, l.tileWidth = tw, l.tileHeight = th, l.pixelType = 1;
    return l;
}

const AxisRange kAllRows{0, 1, 69}, kAllCols{0, 1, 99};

TEST(NeededData, WholeImageMatchesTheHeaderReader)
{
    for (char mode : {'B', 'P', 'R', 'S'})
        for (unsigned bits : {1u, 4u, 8u, 12u, 16u, 24u, 64u})
            for (uint32_t tw : {48u, 35u}) {
                if (mode == 'R' && (bits * tw) % 8 != 0) continue;  // refused by the header reader
                nitf::FileToWrite file;
                nitf::ImageToWrite image;
                image.rows = 70, image.cols = 100, image.bands = 3, image.nbpp = bits;
                image.imode = mode, image.blockWidth = tw, image.blockHeight = 32;
                image.data = nitf::ImageData::fromBytes(std::vector<uint8_t>(nitf::blockDataBytes(image), 0));
                file.images.push_back(image);
                const nitf::NitfFile parsed = nitf::parseNitf(nitf::buildNitf(file));
                const nitf::ImageSegment& segment = parsed.images.at(0);
                ASSERT_TRUE(segment.readable) << segment.refusal.message;
                const nitf::Layout layout = nitf::layoutFor("x", segment);
                EXPECT_EQ(neededDataBytes(layout, kAllRows, kAllCols), nitf::requiredDataBytes(segment))
                    << mode << '/' << bits << '/' << tw;
            }
}

TEST(NeededData, WindowEndsWithTheLastBlockItMeets)
{
    // 100 x 70 in blocks of 48 x 32: 3 across, 3 down; 8 bits, 3 bands.
    const uint64_t band = 48 * 32;
    struct Case {
        char mode;
        AxisRange rows, cols;
        uint64_t want;
    };
    const Case cases[] = {
        {'B', {0, 1, 10}, {0, 1, 10}, 3 * band},          // block 0
        {'B', {0, 1, 10}, {0, 1, 50}, 2 * 3 * band},      // blocks 0, 1
        {'B', {33, 1, 40}, {0, 1, 5}, 4 * 3 * band},      // block 3
        {'P', {64, 1, 69}, {96, 1, 99}, 9 * 3 * band},    // last block
        {'R', {0, 1, 0}, {0, 1, 0}, 3 * band},            // whole block 0
        {'S', {0, 1, 0}, {0, 1, 0}, (2 * 9 + 1) * band},  // band 3's pass, block 0
        {'S', {64, 1, 69}, {0, 1, 99}, 27 * band},        // everything
        {'B', {0, 40, 40}, {0, 1, 0}, 4 * 3 * band},      // the stop decides, not the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(neededDataBytes(layoutOf(c.mode, 3, 8, 48, 32), c.rows, c.cols), c.want)
            << c.mode << " rows " << c.rows.start << ".." << c.rows.stop << " cols " << c.cols.start << ".."
            << c.cols.stop;
}

TEST(NeededData, TruncationCheckSaysHowManyBytesAreMissing)
{
    const nitf::Layout layout = layoutOf('B', 3, 8, 48, 32);
    const uint64_t end = 1000 + 9 * 3 * 48 * 32;
    EXPECT_NO_THROW(checkRegionPresent(layout, kAllRows, kAllCols, end, 1));
    try {
        checkRegionPresent(layout, kAllRows, kAllCols, end - 3, 4);
        ADD_FAILURE() << "a file 3 bytes short was accepted";
    } catch (const nitf::Error& e) {
        EXPECT_EQ(e.identifier, "nitf:truncated");
        const std::string m = e.what();
        EXPECT_NE(m.find("image 4"), std::string::npos) << m;
        EXPECT_NE(m.find("3 bytes are missing"), std::string::npos) << m;
    }
    // A window inside the blocks that are there needs nothing more.
    EXPECT_NO_THROW(checkRegionPresent(layout, {0, 1, 10}, {0, 1, 10}, 1000 + 3 * 48 * 32, 1));
    EXPECT_THROW(checkRegionPresent(layout, {0, 1, 10}, {0, 1, 10}, 1000 + 3 * 48 * 32 - 1, 1), nitf::Error);
}

TEST(NeededData, HugeClaimsSaturateInsteadOfWrapping)
{
    nitf::Layout l = layoutOf('S', 65535, 64, 4294967295u, 4294967295u);
    l.imageWidth = 4294967295.0, l.imageHeight = 4294967295.0;
    EXPECT_EQ(neededDataBytes(l, {0, 1, 4294967294u}, {0, 1, 4294967294u}), UINT64_MAX);
    EXPECT_THROW(checkRegionPresent(l, {0, 1, 0}, {0, 1, 0}, 1 << 20, 1), nitf::Error);
}

}  // namespace
}  // namespace velkor_cli
