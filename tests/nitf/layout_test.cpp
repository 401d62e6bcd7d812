// tests/nitf/layout_test.cpp
//
// The layout arithmetic: the bytes the blocks occupy in each IMODE (worked
// examples, packed widths, the 0000 block size, products past 64 bits), the
// truncation check at its boundary, the ten layout fields, and the 1-based
// image lookup.
#include <gtest/gtest.h>

#include <limits>

#include "support.h"

namespace nitf::test {
namespace {

// Short pixel types are assigned as std::string literals ("R"s): GCC 12 misreports -Wrestrict inside
// std::string when an inlined assignment of a shorter C string replaces the default (GCC bug 105329).
using namespace std::string_literals;

// Builds a segment by hand, without a file, so that sizes no real file could have can be tested.
// Columns come before rows here, the reverse of patternImage. The data offset is not a parameter;
// tests that need one set it themselves.
ImageSegment segment(char imode, uint32_t bands, unsigned nbpp, uint32_t cols, uint32_t rows, uint32_t nppbh,
                     uint32_t nppbv, uint32_t nbpr, uint32_t nbpc)
{
    ImageSegment s;
    s.number = 1;
    s.imode = imode;
    s.bands = bands;
    s.nbpp = nbpp;
    s.ncols = cols;
    s.nrows = rows;
    s.nppbh = nppbh;
    s.nppbv = nppbv;
    s.nbpr = nbpr;
    s.nbpc = nbpc;
    return s;
}

struct RequiredCase {
    const char* story;
    ImageSegment image;
    uint64_t expected;
};

// The value a byte count takes when the true product does not fit in 64 bits.
const uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Blocks count in full, pad pixels included: 100 x 70 in 64 x 64 blocks is 2 x 2 x 3 x 4096 =
// 49152 bytes, not 21000. In packed R with several bands, a 5-pixel row of 12 bits is 60 bits and
// takes 8 bytes, so 3 bands of 2 rows need 48. A single band runs on as one stream: 120 bits, 15
// bytes.
const RequiredCase kRequired[] = {
    {"100 x 70, 64 x 64 blocks, 3 bands, 8 bits, B: 4 blocks of 3 x 4096", segment('B', 3, 8, 100, 70, 64, 64, 2, 2),
     49152},
    {"the same in S", segment('S', 3, 8, 100, 70, 64, 64, 2, 2), 49152},
    {"the same in P", segment('P', 3, 8, 100, 70, 64, 64, 2, 2), 49152},
    {"the same in R", segment('R', 3, 8, 100, 70, 64, 64, 2, 2), 49152},
    {"i_3301h: 36 blocks x 3 x 1296", segment('R', 3, 8, 216, 216, 36, 36, 6, 6), 139968},
    {"1 bit, 35 x 18, one block: ceil(630 / 8), rows not padded", segment('B', 1, 1, 35, 18, 35, 18, 1, 1), 79},
    {"1 bit, 2 bands, each band-block filled out to a byte", segment('B', 2, 1, 35, 18, 35, 18, 1, 1), 158},
    {"12 bits, 3 bands, R, 4 wide: 6-byte band-rows", segment('R', 3, 12, 8, 4, 4, 4, 2, 1), 2 * 3 * 4 * 6},
    {"12 bits, 3 bands, R, 5 wide: every band-row starts on a byte (8 bytes, not 7.5)",
     segment('R', 3, 12, 5, 2, 5, 2, 1, 1), 3 * 2 * 8},
    {"12 bits, 1 band, R, 5 wide: one stream as in B", segment('R', 1, 12, 5, 2, 5, 2, 1, 1), 15},
    {"NPPBH = NPPBV = 0000: the whole image", segment('B', 3, 8, 1024, 540, 0, 0, 1, 1), 1658880},
    {"i_3430a: 12 bits, 2 x 2 blocks of 512", segment('B', 1, 12, 1024, 1024, 512, 512, 2, 2), 1572864},
    {"a header past 64 bits saturates", segment('B', 99999, 64, 99999999, 99999999, 9999, 9999, 9999, 9999), kMax},
    {"0000 with a 99999999-pixel square, 64 bits: large but exact", segment('B', 1, 64, 99999999, 99999999, 0, 0, 1, 1),
     99999999ull * 99999999ull * 8},
};

TEST(RequiredDataBytes, EveryModeAndWidth)
{
    for (const RequiredCase& c : kRequired) EXPECT_EQ(requiredDataBytes(c.image), c.expected) << c.story;
}

TEST(RequiredDataBytes, WriterAndReaderAgree)
{
    for (char mode : {'B', 'P', 'R', 'S'})
        for (unsigned nbpp : {1u, 8u, 12u, 16u, 64u}) {
            // Blocks of 13 x 12 pixels make the odd widths count: at 1 bit a block has 156 bits
            // and needs 20 bytes. In mode B, 4 x 4 blocks of 3 bands then take 960.
            ImageToWrite description = patternImage(37, 50, 3, nbpp, mode, 13, 12);
            if (mode == 'R' && nbpp % 8 != 0) description.bands = 1;  // packed multi-band R is refused
            // Must follow the band change above, because the length depends on the band count. The
            // content is arbitrary; only lengths are compared.
            description.data = ImageData::fromBytes(countingBytes(blockDataBytes(description)));
            FileToWrite f;
            f.images.push_back(description);
            const NitfFile file = parseNitf(buildNitf(f));
            EXPECT_TRUE(file.images[0].readable) << mode << nbpp << ": " << file.images[0].refusal.message;
            EXPECT_EQ(requiredDataBytes(file.images[0]), description.data.length) << mode << nbpp;
        }
}

TEST(DataCheck, MissingBytesAtTheBoundary)
{
    ImageSegment s = segment('B', 3, 8, 100, 70, 64, 64, 2, 2);
    s.dataOffset = 1000;
    EXPECT_EQ(missingDataBytes(s, 1000 + 49152), 0u);
    // Bytes beyond the last block are not an error, as further segments may follow.
    EXPECT_EQ(missingDataBytes(s, 1000 + 49152 + 5), 0u);
    EXPECT_EQ(missingDataBytes(s, 1000 + 49151), 1u);
    EXPECT_EQ(missingDataBytes(s, 1000), 49152u);
    // With the offset beyond the end, the answer is the full requirement and not the larger
    // distance from the end of the file to the end of the data.
    EXPECT_EQ(missingDataBytes(s, 10), 49152u) << "data offset past the end of the file";

    // Neither the sum offset + required nor the difference may wrap.
    ImageSegment huge = segment('B', 99999, 64, 99999999, 99999999, 9999, 9999, 9999, 9999);
    // Both numbers are at their worst: the requirement is already saturated at kMax, and adding it
    // to this offset would wrap round to a small sum that looks as if it fitted.
    huge.dataOffset = kMax - 5;
    EXPECT_EQ(missingDataBytes(huge, 100), kMax);
    EXPECT_EQ(thrownId([&] { checkDataPresent(huge, 100); }), "nitf:truncated");
    // An empty identifier means that nothing was thrown.
    EXPECT_EQ(thrownId([&] { checkDataPresent(s, 1000 + 49152); }), "");
}

TEST(DataCheck, MessageSaysHowManyBytesAreMissing)
{
    ImageSegment s = segment('B', 3, 8, 100, 70, 64, 64, 2, 2);
    s.dataOffset = 1000;
    try {
        // Three bytes short of the exact end, the number the message has to name.
        checkDataPresent(s, 1000 + 49152 - 3);
        // Without this the test would pass when no exception is thrown.
        FAIL() << "expected nitf:truncated";
    } catch (const Error& e) {
        EXPECT_EQ(e.identifier, "nitf:truncated");
        EXPECT_NE(std::string(e.what()).find("3 bytes are missing"), std::string::npos) << e.what();
    }
}

// The two expectations that cannot be copied from the description: the pixel type number, and the
// planar letter, which may differ from the IMODE written.
struct LayoutCase {
    const char* story;
    std::function<ImageToWrite()> make;
    double pixelType;
    const char* planarConfiguration;
};

// INT and B both map to pixel type 1, SI to 2 and R to 3. In the packed single-band case a 5-pixel
// row is 60 bits, not whole bytes; with one band the pixels run in the same order in B and R, so B
// describes the data.
const LayoutCase kLayouts[] = {
    {"INT 16 bits, P", [] { return patternImage(70, 100, 3, 16, 'P', 64, 64); }, 1, "P"},
    {"SI 16 bits, S",
     [] {
         ImageToWrite i = patternImage(70, 100, 2, 16, 'S', 64, 64);
         i.pvtype = "SI"s;
         return i;
     },
     2, "S"},
    {"R 32 bits, R",
     [] {
         ImageToWrite i = patternImage(70, 100, 3, 32, 'R', 64, 64);
         i.pvtype = "R"s;
         return i;
     },
     3, "R"},
    {"B 1 bit",
     [] {
         ImageToWrite i = patternImage(18, 35, 1, 1, 'B', 0, 0);
         i.pvtype = "B"s;
         return i;
     },
     1, "B"},
    {"single-band 12-bit R with 5-pixel rows is given as B", [] { return patternImage(8, 10, 1, 12, 'R', 5, 4); }, 1,
     "B"},
    {"NM: the offset is after the mask table",
     [] {
         ImageToWrite i = patternImage(40, 40, 3, 8, 'B', 16, 16);
         i.ic = "NM";
         i.mask.padRecords = true;
         i.mask.padCodeBits = 8;
         return i;
     },
     1, "B"},
};

TEST(LayoutFor, MapsTheSubheaderToTheTenFields)
{
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.story);
        FileToWrite f;
        f.images.push_back(c.make());
        WrittenLayout written;
        const NitfFile file = parseNitf(buildNitf(f, &written));
        const ImageSegment& image = file.images.at(0);
        ASSERT_TRUE(image.readable) << image.refusal.message;
        // No file of this name is written here; the name just has to come back in the layout.
        const Layout l = layoutFor("scene.ntf", image);
        const ImageToWrite& description = f.images[0];
        EXPECT_EQ(l.filename, "scene.ntf");
        EXPECT_EQ(l.imageWidth, description.cols);
        EXPECT_EQ(l.imageHeight, description.rows);
        EXPECT_EQ(l.samplesPerPixel, description.bands);
        EXPECT_EQ(l.bitsPerSample, description.nbpp);
        EXPECT_EQ(l.planarConfiguration, c.planarConfiguration);
        // Compared with the writer's own block offset, which lies after the mask table in the NM
        // case.
        EXPECT_EQ(l.offsetStart, static_cast<double>(written.blockOffsets[0]));
        // A block size of 0 has to come out as the image's width or height, so users of the layout
        // do not meet a zero tile.
        EXPECT_EQ(l.tileWidth, description.blockWidth == 0 ? description.cols : description.blockWidth);
        EXPECT_EQ(l.tileHeight, description.blockHeight == 0 ? description.rows : description.blockHeight);
        EXPECT_EQ(l.pixelType, c.pixelType);
    }
}

TEST(ImageNumber, OneBasedAndBounded)
{
    FileToWrite f;
    // Different heights show which of the two images a number selects.
    f.images = {patternImage(4, 4, 1, 8, 'B', 0, 0), patternImage(5, 5, 1, 8, 'B', 0, 0)};
    const NitfFile file = parseNitf(buildNitf(f));
    EXPECT_EQ(imageNumber(file, 1).nrows, 4u);
    EXPECT_EQ(imageNumber(file, 2).nrows, 5u);
    for (int n : {0, -1, 3, 1000}) EXPECT_EQ(thrownId([&] { imageNumber(file, n); }), "nitf:imageNumber") << n;

    FileToWrite none;
    // A file without images still parses; the error comes only when an image is asked for.
    const NitfFile empty = parseNitf(buildNitf(none));
    EXPECT_TRUE(empty.images.empty());
    EXPECT_EQ(thrownId([&] { imageNumber(empty, 1); }), "nitf:imageNumber");
}

}  // namespace
}  // namespace nitf::test
