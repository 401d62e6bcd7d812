// tests/nitf/refusal_test.cpp
//
// Image segments that are well formed but that the module cannot read: each
// is listed with readable = false and its own identifier, the other images
// of the file stay readable, and layoutFor refuses with the same error.
#include <gtest/gtest.h>

#include "support.h"

namespace nitf::test {
namespace {

// Short pixel types are assigned as std::string literals ("R"s): GCC 12 misreports -Wrestrict inside
// std::string when an inlined assignment of a shorter C string replaces the default (GCC bug 105329).
using namespace std::string_literals;

// One row of the refusal table. The image comes from a function rather than a stored value, so it
// is built inside the test loop, under the trace of its story. The version stays Nitf21 unless a
// row names another, as the NBANDS 0 row does.
struct RefusalCase {
    const char* story;
    std::function<ImageToWrite()> make;
    const char* expected;
    WriteVersion version = WriteVersion::Nitf21;
};

// Fills the image with as many pattern bytes as its present fields call for, so it has to run
// after the last change to them: a later change of depth or grid would leave a data length that no
// longer matches.
ImageToWrite withData(ImageToWrite image)
{
    image.data = ImageData::fromBytes(countingBytes(blockDataBytes(image)));
    return image;
}

// Starts from a sound image of 20 rows x 30 columns, 3 bands of 8 bits, in 16 x 16 blocks (2
// across, 2 down), applies one change and sizes the data afterwards. With data cut for the old
// fields, a row could be refused for its length instead of for the field it spoils.
ImageToWrite spoiled(const std::function<void(ImageToWrite&)>& spoil)
{
    ImageToWrite image = patternImage(20, 30, 3, 8, 'B', 16, 16);
    spoil(image);
    return withData(image);
}

// Block records of the 2 x 2 blocks of a 3-band 8-bit 16 x 16 P image.
constexpr uint32_t kBlock = 3 * 256;

// Gives a masked image of 2 x 2 blocks with the given records, which are offsets from the start of
// the block data; 0xFFFFFFFF marks a block that is not stored. The pattern data still fills all
// four blocks, 4 * 768 = 3072 bytes, whatever the records say.
ImageToWrite maskedWithRecords(std::vector<uint32_t> records)
{
    ImageToWrite image = patternImage(32, 32, 3, 8, 'P', 16, 16);
    image.ic = "NM";
    image.mask.blockRecords = true;
    image.mask.blockOffsets = std::move(records);
    return image;
}

const RefusalCase kRefusals[] = {
    {"IC C4 (vector quantization)",
     [] {
         return spoiled([](ImageToWrite& i) {
             i.ic = "C4";
             i.comrat = "00.0";
         });
     },
     "nitf:compressed"},
    {"IC M8 (masked JPEG 2000) of 32-bit real samples, which the JPEG 2000 decoder does not give",
     [] {
         return spoiled([](ImageToWrite& i) {
             i.ic = "M8";
             i.pvtype = std::string(1, 'R');  // not a literal: g++ 12 warns falsely on a one-character one
             i.nbpp = 32;
         });
     },
     "nitf:compressed"},
    {"IC I1 (down-sampled JPEG)", [] { return spoiled([](ImageToWrite& i) { i.ic = "I1"; }); }, "nitf:compressed"},
    {"PVTYPE C of 32 bits (complex samples are 64 or 128)",
     [] {
         return spoiled([](ImageToWrite& i) {
             i.pvtype = "C"s;
             i.nbpp = 32;
         });
     },
     "nitf:complex"},
    {"ENCRYP 1 in the subheader", [] { return spoiled([](ImageToWrite& i) { i.encryp = '1'; }); }, "nitf:encrypted"},
    {"PVTYPE U is unknown", [] { return spoiled([](ImageToWrite& i) { i.pvtype = "U"s; }); }, "nitf:pixelType"},
    {"NBPP 33", [] { return spoiled([](ImageToWrite& i) { i.nbpp = 33; }); }, "nitf:bitDepth"},
    {"NBPP 0",
     [] {
         return spoiled([](ImageToWrite& i) {
             i.nbpp = 0;
             i.abpp = 1;
         });
     },
     "nitf:bitDepth"},
    {"NBPP 99", [] { return spoiled([](ImageToWrite& i) { i.nbpp = 99; }); }, "nitf:bitDepth"},
    {"PVTYPE R with NBPP 16",
     [] {
         return spoiled([](ImageToWrite& i) {
             i.pvtype = "R"s;
             i.nbpp = 16;
         });
     },
     "nitf:bitDepth"},
    {"IMODE X", [] { return spoiled([](ImageToWrite& i) { i.imode = 'X'; }); }, "nitf:interleave"},
    {"IMODE b (lower case)", [] { return spoiled([](ImageToWrite& i) { i.imode = 'b'; }); }, "nitf:interleave"},
    {"NBPR 3 where NCOLS 30 in blocks of 16 needs 2", [] { return spoiled([](ImageToWrite& i) { i.nbpr = 3; }); },
     "nitf:blockGrid"},
    {"NBPC 1 where NROWS 20 in blocks of 16 needs 2", [] { return spoiled([](ImageToWrite& i) { i.nbpc = 1; }); },
     "nitf:blockGrid"},
    {"NPPBH 0000 with NBPR 2",
     [] {
         return spoiled([](ImageToWrite& i) {
             // NPPBH 0000 stands for one block as wide as the image, which contradicts two blocks
             // per row.
             i.blockWidth = 0;
             i.nbpr = 2;
         });
     },
     "nitf:blockGrid"},
    {"NBPR 0", [] { return spoiled([](ImageToWrite& i) { i.nbpr = 0; }); }, "nitf:blockGrid"},
    {"an empty image (NROWS 0)",
     [] {
         return spoiled([](ImageToWrite& i) {
             i.rows = 0;
             i.nbpc = 1;
         });
     },
     "nitf:blockGrid"},
    {"IMODE R, 3 bands of 12 bits in blocks 5 wide: band-rows are not whole bytes",
     [] {
         return spoiled([](ImageToWrite& i) {
             // A row of one band takes 5 * 12 = 60 bits, or 7.5 bytes. NBPR 6 goes with the new
             // width (30 / 5 = 6), so the block grid stays right and the row mode is what gets
             // refused.
             i.imode = 'R';
             i.nbpp = 12;
             i.blockWidth = 5;
             i.nbpr = 6;
         });
     },
     "nitf:packedRowMode"},
    {"IMODE P, 6 bands of 64 bits in 9999 x 9999 blocks: a 4.8 GB read unit exceeds the module's 32-bit allocator",
     [] {
         // 6 bands * 8 bytes * 9999 * 9999 = 4,799,040,048 bytes, above the 32-bit limit of
         // 4,294,967,295. The image does not go through spoiled(), which would build pattern data
         // of that size.
         ImageToWrite i = patternImage(4, 4, 6, 8, 'P', 0, 0);
         i.rows = i.cols = i.blockWidth = i.blockHeight = 9999;
         i.nbpp = 64;
         i.data = {};
         return i;
     },
     "nitf:blockTooLarge"},
    {"NM block mask records a block past the image data",
     [] {
         // The last record is 3 * 768 + 1 = 2305, so its block would end at byte 3073 of 3072;
         // 2304 would just fit.
         return maskedWithRecords({0, 0xFFFFFFFF, kBlock, 3 * kBlock + 1});
     },
     "nitf:badMask"},
    {"LI one byte short of the blocks",
     [] {
         ImageToWrite i = spoiled([](ImageToWrite&) {});
         i.data = ImageData::fromBytes(countingBytes(blockDataBytes(i) - 1));
         return i;
     },
     "nitf:lengthMismatch"},
    {"NITF 2.0 with NBANDS 0", [] { return spoiled([](ImageToWrite& i) { i.bands = 0; }); }, "nitf:bandCount",
     WriteVersion::Nitf20},
};

// The refused image is written first and a plain one after it, which shows that the parser steps
// over the bad segment and still finds the next. A segment refusal is recorded in the image, not
// thrown by parseNitf, so both images can be checked from one parse.
TEST(Refusal, WellFormedButUnreadableSegmentsAreListed)
{
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.story);
        FileToWrite f;
        f.version = c.version;
        f.images.push_back(c.make());
        f.images.push_back(patternImage(8, 8, 1, 8, 'B', 0, 0));
        const NitfFile file = parseNitf(buildNitf(f));
        ASSERT_EQ(file.images.size(), 2u);
        const ImageSegment& refused = file.images[0];
        EXPECT_FALSE(refused.readable);
        EXPECT_EQ(refused.refusal.identifier, c.expected) << refused.refusal.message;
        // rfind with position 0 can match at the very start alone, so this is a "starts with"
        // test. Messages number images from 1, while the vector counts from 0.
        EXPECT_EQ(refused.refusal.message.rfind("image 1: ", 0), 0u) << refused.refusal.message;
        EXPECT_EQ(thrownId([&] { layoutFor("x.ntf", refused); }), c.expected);
        EXPECT_TRUE(file.images[1].readable) << file.images[1].refusal.message;
        EXPECT_TRUE(file.images[1].refusal.identifier.empty());
    }
}

// Omitted blocks and blocks recorded out of file order are readable (the
// embedding layer reads them in runs); the reader counts them.
TEST(Refusal, MasksThatOmitOrReorderBlocksAreReadable)
{
    struct Case {
        std::vector<uint32_t> records;
        uint64_t omitted, displaced, extent;
    };
    // Displaced blocks are counted against the place they would have with nothing omitted. In the
    // first case blocks 2 and 3 belong at 1536 and 2304 but are recorded at 768 and 1536, so both
    // count. The extent is the end of the furthest stored block, here 1536 + 768 = 2304, and 0
    // when no block is stored.
    const Case cases[] = {
        {{0, 0xFFFFFFFF, kBlock, 2 * kBlock}, 1, 2, 3 * kBlock},
        {{0, 2 * kBlock, kBlock, 3 * kBlock}, 0, 2, 4 * kBlock},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 4, 0, 0},
    };
    for (const Case& c : cases) {
        FileToWrite f;
        f.images.push_back(maskedWithRecords(c.records));
        const NitfFile file = parseNitf(buildNitf(f));
        const ImageSegment& image = file.images[0];
        EXPECT_TRUE(image.readable) << image.refusal.message;
        EXPECT_TRUE(readsInBlockRuns(image));
        EXPECT_EQ(image.mask.omittedBlocks, c.omitted);
        EXPECT_EQ(image.mask.displacedBlocks, c.displaced);
        EXPECT_EQ(requiredDataBytes(image), c.extent);
    }
}

TEST(Refusal, EncryptedFileHeaderRefusesEveryImage)
{
    FileToWrite f;
    f.images = {patternImage(8, 8, 1, 8, 'B', 0, 0), patternImage(8, 8, 3, 8, 'P', 0, 0)};
    std::vector<uint8_t> file = buildNitf(f);
    // One character replaces one character, so the lengths and offsets in the header still hold
    // and encryption is the sole difference from a good file.
    patch(file, 296, "1");  // ENCRYP
    const NitfFile parsed = parseNitf(file);
    for (const ImageSegment& image : parsed.images) EXPECT_EQ(image.refusal.identifier, "nitf:encrypted");
}

// Mask tables that cannot be trusted: a record length other than 0 or 4,
// and an IMDATOFF shorter than the table it ends.
TEST(Refusal, MalformedMaskTables)
{
    struct MaskDamage {
        const char* story;
        uint64_t at;  // from the segment's data start
        // Built with explicit lengths below, because the values hold zero bytes and a string made
        // from a plain literal would end at the first one.
        std::string bytes;
    };
    // The table starts with IMDATOFF (4 bytes), then BMRLNTH at 4 and TMRLNTH at 6, all
    // big-endian. The last row thus writes 0x00100000 = 1,048,576, far beyond this small image's
    // data.
    const MaskDamage kDamage[] = {
        {"BMRLNTH 3", 4, std::string("\0\3", 2)},
        {"TMRLNTH 8", 6, std::string("\0\x08", 2)},
        {"IMDATOFF 5, shorter than the 10-byte fixed part", 0, std::string("\0\0\0\5", 4)},
        {"IMDATOFF past LI", 0, std::string("\0\x10\0\0", 4)},
    };
    FileToWrite f;
    ImageToWrite image = maskedWithRecords({});
    image.mask.padRecords = true;
    f.images.push_back(image);
    WrittenLayout layout;
    const std::vector<uint8_t> good = buildNitf(f, &layout);
    for (const MaskDamage& d : kDamage) {
        // Each case damages a fresh copy, so no damage carries over to the next.
        std::vector<uint8_t> file = good;
        patch(file, layout.segmentDataOffsets[0] + d.at, d.bytes);
        const NitfFile parsed = parseNitf(file);
        EXPECT_EQ(parsed.images[0].refusal.identifier, "nitf:badMask") << d.story;
    }
}

}  // namespace
}  // namespace nitf::test
