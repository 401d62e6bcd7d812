// tests/nitf/samples_test.cpp
//
// The real sample files (the folder VELKOR_SAMPLES, which ctest sets;
// skipped when absent): every good file's derived layout matches
// the table in the samples README, and every malformed one gives its error.
#include <gtest/gtest.h>

#include "support.h"

namespace nitf::test {
namespace {

// Expected values for one image, filled by position in the table, so the order of the fields must
// match the rows. Width comes before height here, the reverse of patternImage's rows and columns.
// The number counts from 1 and includes refused images.
struct SampleImage {
    int number;
    uint32_t width, height, bands;
    unsigned nbpp, abpp;
    char pjust;
    double pixelType;
    const char* mode;
    // The block size can exceed the image: headmono16.ntf is 979 x 734 in a single 1024 x 1024
    // block. The counts round up, as in U_4007A.NTF, where 257 columns in blocks of 128 need 3 and
    // 255 rows need 2.
    uint32_t tileWidth, tileHeight, nbpr, nbpc;
    uint64_t offsetStart;
};

// What one file must give. In each row the readable and refused lists together account for
// imageCount, so an image added to a row belongs in one of them.
struct SampleFile {
    const char* name;
    const char* version;
    size_t imageCount;
    std::vector<SampleImage> readable;
    std::vector<std::pair<int, const char*>> refused;
};

// Offsets count from the start of the file, so they also test the walk from segment to segment. In
// ns3361c.nsf they grow by 66035 each time: 256 * 256 = 65536 bytes of pixels, then 499 for the
// next image's subheader.
const SampleFile kGoodFiles[] = {
    {"i_3034c.ntf", "NITF 2.1", 1, {{1, 35, 18, 1, 1, 1, 'R', 1, "B", 35, 18, 1, 1, 854}}, {}},
    {"i_3034f.ntf", "NITF 2.1", 1, {{1, 35, 18, 1, 1, 1, 'R', 1, "B", 35, 18, 1, 1, 869}}, {}},
    {"ns3034d.nsf", "NSIF 1.0", 1, {{1, 35, 18, 1, 1, 1, 'R', 1, "B", 35, 18, 1, 1, 858}}, {}},
    {"LUinBand2.ntf", "NITF 2.1", 1, {{1, 35, 18, 2, 1, 1, 'R', 1, "B", 35, 18, 1, 1, 878}}, {}},
    {"gdal3453.ntf", "NITF 2.1", 1, {{1, 1563, 937, 1, 1, 1, 'R', 1, "B", 1563, 937, 1, 1, 2426}}, {}},
    {"i_3201c.ntf", "NITF 2.1", 1, {{1, 126, 126, 3, 8, 8, 'R', 1, "R", 126, 126, 1, 1, 869}}, {}},
    {"i_3301h.ntf", "NITF 2.1", 1, {{1, 216, 216, 3, 8, 8, 'R', 1, "R", 36, 36, 6, 6, 869}}, {}},
    {"i_3301k.ntf", "NITF 2.1", 1, {{1, 768, 768, 3, 8, 8, 'R', 1, "R", 256, 256, 3, 3, 916}}, {}},
    {"ns3301b.nsf", "NSIF 1.0", 1, {{1, 768, 768, 3, 8, 8, 'R', 1, "B", 256, 256, 3, 3, 916}}, {}},
    {"ns3301e.nsf", "NSIF 1.0", 1, {{1, 256, 256, 3, 8, 8, 'R', 1, "P", 128, 128, 2, 2, 896}}, {}},
    {"U_3010A.NTF", "NITF 2.0", 1, {{1, 244, 244, 3, 8, 8, 'R', 1, "P", 128, 128, 2, 2, 869}}, {}},
    {"U_3002A.NTF", "NITF 2.0", 1, {{1, 256, 256, 3, 8, 8, 'R', 1, "B", 32, 32, 8, 8, 869}}, {}},
    {"i_3301a.ntf", "NITF 2.1", 1, {{1, 1024, 1024, 3, 8, 8, 'R', 1, "S", 256, 256, 4, 4, 869}}, {}},
    {"i_3430a.ntf", "NITF 2.1", 1, {{1, 1024, 1024, 1, 12, 12, 'R', 1, "B", 512, 512, 2, 2, 843}}, {}},
    {"U_4002A.NTF", "NITF 2.0", 1, {{1, 257, 255, 1, 16, 13, 'R', 1, "B", 257, 255, 1, 1, 843}}, {}},
    {"U_4007A.NTF", "NITF 2.0", 1, {{1, 257, 255, 1, 16, 13, 'R', 1, "B", 128, 128, 3, 2, 843}}, {}},
    {"headmono16.ntf", "NITF 2.1", 1, {{1, 979, 734, 1, 16, 16, 'R', 1, "B", 1024, 1024, 1, 1, 843}}, {}},
    {"merlionUnblocked.ntf", "NITF 2.1", 1, {{1, 1024, 540, 3, 8, 8, 'R', 1, "B", 1024, 540, 1, 1, 869}}, {}},
    {"rgb16_11ABPP.ntf", "NITF 2.1", 1, {{1, 20, 20, 3, 16, 11, 'R', 1, "B", 20, 20, 1, 1, 869}}, {}},
    {"rgb16_6ABPPLeft.ntf", "NITF 2.1", 1, {{1, 20, 20, 3, 16, 6, 'L', 1, "B", 20, 20, 1, 1, 869}}, {}},
    {"sicd_50x50.nitf", "NITF 2.1", 1, {{1, 50, 50, 2, 32, 32, 'R', 3, "P", 50, 50, 1, 1, 929}}, {}},
    {"ns3361c.nsf",
     "NSIF 1.0",
     4,
     {{1, 256, 256, 1, 8, 8, 'R', 1, "B", 256, 256, 1, 1, 951},
      {2, 256, 256, 1, 8, 8, 'R', 1, "B", 256, 256, 1, 1, 66986},
      {3, 256, 256, 1, 8, 8, 'R', 1, "B", 256, 256, 1, 1, 133021},
      {4, 256, 256, 1, 8, 8, 'R', 1, "B", 256, 256, 1, 1, 199056}},
     {}},
    {"U_1123A.NTF",
     "NITF 2.0",
     5,
     {{1, 1024, 1024, 1, 8, 8, 'R', 1, "B", 1024, 1024, 1, 1, 1024},
      {2, 64, 64, 1, 1, 1, 'R', 1, "B", 64, 64, 1, 1, 1050043},
      {3, 64, 64, 1, 8, 8, 'R', 1, "B", 64, 64, 1, 1, 1051422},
      {4, 231, 191, 1, 8, 8, 'R', 1, "B", 231, 191, 1, 1, 1055961},
      {5, 181, 73, 1, 8, 8, 'R', 1, "B", 181, 73, 1, 1, 1066308}},
     {}},
    {"i_3113g.ntf",
     "NITF 2.1",
     2,
     {{2, 204, 138, 1, 8, 8, 'R', 1, "B", 204, 138, 1, 1, 41577}},
     {{1, "nitf:compressed"}}},
    {"v_3301f.ntf", "NITF 2.1", 1, {{1, 512, 512, 3, 8, 8, 'R', 1, "P", 128, 128, 4, 4, 1008}}, {}},
};

// Compares both the derived layout and the parsed segment with the table, since ABPP, PJUST and
// the block counts are read from the segment. The traces name the file and image in any failure.
TEST(Samples, GoodFilesGiveTheReadmeLayouts)
{
    const std::string dir = samplesDir();
    if (dir.empty()) GTEST_SKIP() << "sample folder not found (set VELKOR_SAMPLES)";
    for (const SampleFile& s : kGoodFiles) {
        SCOPED_TRACE(s.name);
        const std::string path = dir + "/" + s.name;
        const NitfFile file = readNitf(path);
        EXPECT_EQ(file.header.version, s.version);
        ASSERT_EQ(file.images.size(), s.imageCount);
        for (const SampleImage& want : s.readable) {
            SCOPED_TRACE("image " + std::to_string(want.number));
            const ImageSegment& image = imageNumber(file, want.number);
            // Fatal, because layoutFor throws for a refused image and would hide the reason
            // printed here.
            ASSERT_TRUE(image.readable) << image.refusal.identifier << ": " << image.refusal.message;
            const Layout l = layoutFor(path, image);
            EXPECT_EQ(l.imageWidth, want.width);
            EXPECT_EQ(l.imageHeight, want.height);
            EXPECT_EQ(l.samplesPerPixel, want.bands);
            EXPECT_EQ(l.bitsPerSample, want.nbpp);
            EXPECT_EQ(image.abpp, want.abpp);
            EXPECT_EQ(image.pjust, want.pjust);
            EXPECT_EQ(l.pixelType, want.pixelType);
            EXPECT_EQ(l.planarConfiguration, want.mode);
            EXPECT_EQ(l.tileWidth, want.tileWidth);
            EXPECT_EQ(l.tileHeight, want.tileHeight);
            EXPECT_EQ(image.nbpr, want.nbpr);
            EXPECT_EQ(image.nbpc, want.nbpc);
            EXPECT_EQ(l.offsetStart, static_cast<double>(want.offsetStart));
            // Being readable says nothing about the pixels being there, as rgb_truncated.ntf shows
            // further down, so the data is checked against the file size separately.
            EXPECT_NO_THROW(checkDataPresent(image, file.fileSize));
        }
        for (const auto& [number, id] : s.refused) {
            const ImageSegment& image = imageNumber(file, number);
            EXPECT_FALSE(image.readable) << "image " << number;
            EXPECT_EQ(image.refusal.identifier, id) << "image " << number << ": " << image.refusal.message;
        }
    }
}

// Worked examples of the format notes, where the headers hold more than
// the README table shows.
TEST(Samples, WorkedExampleDetails)
{
    // An empty name means there is no sample folder, and the test is then skipped instead of
    // failing.
    const std::string dir = samplesDir();
    if (dir.empty()) GTEST_SKIP() << "sample folder not found (set VELKOR_SAMPLES)";

    const NitfFile u1123 = readNitf(dir + "/U_1123A.NTF");
    // The first image's subheader follows the file header, so with its data at 1024 in the table
    // it takes 1024 - 585 = 439 bytes.
    EXPECT_EQ(u1123.header.headerLength, 585u);
    EXPECT_EQ(u1123.header.graphicSegments, 4u);
    EXPECT_EQ(u1123.header.labelSegments, 4u);
    EXPECT_EQ(u1123.header.textSegments, 1u);
    // Offset and length lead to the pixels: 1050223 + 1199 = 1051422, the offsetStart of image 3
    // in the table above.
    EXPECT_EQ(u1123.images[2].subheaderOffset, 1050223u);
    EXPECT_EQ(u1123.images[2].subheaderLength, 1199u);
    EXPECT_EQ(u1123.images[2].comments.size(), 9u);
    // C1 is bi-level compression, yet the image is listed as readable. Its data runs from 1050043
    // to the next subheader at 1050223, 180 bytes where 64 x 64 raw bits would take 512.
    EXPECT_EQ(u1123.images[1].ic, "C1");

    const NitfFile v3301f = readNitf(dir + "/v_3301f.ntf");
    const MaskTable& mask = v3301f.images[0].mask;
    // The sum of the table's parts: 10 fixed bytes, 1 byte for the 8-bit pad code, and 16 block
    // and 16 pad records of 4 bytes each, 10 + 1 + 64 + 64 = 139.
    EXPECT_EQ(mask.imdatoff, 139u);
    EXPECT_EQ(mask.bmrlnth, 4u);
    EXPECT_EQ(mask.tmrlnth, 4u);
    EXPECT_EQ(mask.tpxcdlnth, 8u);
    EXPECT_EQ(mask.padCode, 0x7Fu);
    // One record per block of the 4 x 4 grid. Mode P keeps the three bands together in a block, so
    // the bands do not multiply the count. With 12 omitted, 4 blocks are stored.
    EXPECT_EQ(mask.recordCount, 16u);
    EXPECT_EQ(mask.omittedBlocks, 12u);
    EXPECT_EQ(v3301f.images[0].dataOffset, 1008u);

    const NitfFile lut = readNitf(dir + "/i_3034c.ntf");
    ASSERT_EQ(lut.images[0].bandInfo.size(), 1u);
    // Three tables of two entries: a 1-bit sample has two values, and each table gives one output
    // for either.
    EXPECT_EQ(lut.images[0].bandInfo[0].nluts, 3u);
    EXPECT_EQ(lut.images[0].bandInfo[0].nelut, 2u);
    EXPECT_EQ(lut.images[0].subheaderLength, 450u);
    // Rows are not padded to whole bytes: 35 * 18 = 630 bits make 78.75, rounded up to 79 bytes,
    // where padded rows would take 5 * 18 = 90.
    EXPECT_EQ(lut.images[0].dataLength, 79u);
}

// Covers two kinds of failure: a broken file header makes readNitf itself throw, while missing
// pixel data leaves a file that parses and is refused by checkDataPresent alone.
TEST(Samples, MalformedFilesGiveTheirErrors)
{
    const std::string dir = samplesDir();
    if (dir.empty()) GTEST_SKIP() << "sample folder not found (set VELKOR_SAMPLES)";
    const std::pair<const char*, const char*> kMalformed[] = {
        {"bug2_crash.ntf", "nitf:badField"},  // text inside FL
        {"bug3_crash.ntf", "nitf:badField"},  // scrambled header: text where FL stands
        {"bug4_crash.ntf", "nitf:badField"},  // binary garbage inside FL
        {"bug5_crash.ntf", "nitf:badField"},  // HL '509 00'
        {"bug6_hangs.ntf", "nitf:badField"},  // binary bytes inside FL
    };
    for (const auto& [name, id] : kMalformed) {
        const std::string path = dir + "/" + name;  // clang 14 cannot capture a structured binding
        // thrownId returns an empty string when nothing is thrown, so a file that is wrongly
        // accepted fails the comparison too.
        EXPECT_EQ(thrownId([&path] { readNitf(path); }), id) << name;
    }

    // The headers of rgb_truncated are sound; its data is 3 bytes short.
    const NitfFile truncated = readNitf(dir + "/rgb_truncated.ntf");
    ASSERT_EQ(truncated.images.size(), 1u);
    const ImageSegment& image = truncated.images[0];
    EXPECT_TRUE(image.readable) << image.refusal.message;
    EXPECT_EQ(image.dataOffset, 932u);
    // Both calls need the real file size, because the headers still state the full data length.
    EXPECT_EQ(missingDataBytes(image, truncated.fileSize), 3u);
    EXPECT_EQ(thrownId([&] { checkDataPresent(image, truncated.fileSize); }), "nitf:truncated");
}

}  // namespace
}  // namespace nitf::test
