// tests/nitf/header_roundtrip_test.cpp
//
// A table of files made by the writer (NITF 2.1, NSIF 1.0, NITF 2.0; several
// image segments, comments, LUTs, IGEOLO, UDID/IXSHD, UDHD/XHD, NM mask
// tables, other segments after the images), each read back by the header
// reader. Every field the writer was given, and every offset it reports,
// must come back unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support.h"

namespace nitf::test {
namespace {

// Holds a factory and not a finished description, so a test gets a fresh copy that it can use
// without touching the table.
struct RoundTripCase {
    const char* story;
    std::function<FileToWrite()> make;
};

// Gives the bands lookup tables of different lengths, so that a reader using one band's size for
// the next would misread what follows. The image is taken by value; the caller's copy is
// unchanged.
ImageToWrite withLuts(ImageToWrite image)
{
    image.irep = "RGB/LUT";
    image.bandsToWrite.clear();
    for (uint32_t b = 0; b < image.bands; ++b) {
        BandToWrite band{"LU", "SUB" + std::to_string(b), {}};
        band.luts.count = 3;
        band.luts.entries = 2 + b;
        // The byte count must be tables times entries, or the writer refuses the image. Band 0
        // gets 3 x 2 = 6 bytes and band 2 gets 3 x 4 = 12.
        band.luts.bytes = countingBytes(3 * (2 + b));
        image.bandsToWrite.push_back(band);
    }
    return image;
}

// FileAndMemoryAgree takes entry 3 by index, the one with trailing segments, so inserting a case
// above it changes what that test covers.
const RoundTripCase kRoundTrips[] = {
    {"NITF 2.1, one mono image",
     [] {
         FileToWrite f;
         f.images.push_back(patternImage(70, 100, 1, 8, 'B', 64, 64));
         return f;
     }},
    {"NSIF 1.0, three images of different modes and depths",
     [] {
         FileToWrite f;
         f.version = WriteVersion::Nsif10;
         f.images.push_back(patternImage(70, 100, 3, 16, 'P', 64, 32));
         f.images.push_back(patternImage(33, 17, 2, 32, 'R', 8, 8));
         f.images.push_back(patternImage(20, 20, 4, 8, 'S', 16, 16));
         // Changing the type without repacking the data is fine in this table, because the round
         // trip compares headers, offsets and lengths and does not look at pixel values.
         f.images[1].pvtype = "R";
         f.images[2].pvtype = "SI";
         return f;
     }},
    {"comments, LUTs on every band, IGEOLO, UDID and IXSHD",
     [] {
         FileToWrite f;
         ImageToWrite image = withLuts(patternImage(18, 35, 3, 8, 'B', 0, 0));
         // The middle comment fills its 80-character field completely, so no trailing blanks
         // remain to be trimmed, while its neighbours are padded.
         image.comments = {"first comment", std::string(80, 'x'), "third"};
         image.icords = 'G';
         image.igeolo = std::string(60, '1');
         image.udid = "TESTAA00005hello";
         image.ixshd = "TESTBB00003abc";
         image.iid2 = "a title";
         // Six significant bits in 8-bit storage: ABPP has to come back as 6 and not be taken from
         // NBPP.
         image.abpp = 6;
         image.pjust = 'L';
         f.images.push_back(image);
         return f;
     }},
    {"UDHD and XHD in the file header, graphic, text and DES segments after two images",
     [] {
         FileToWrite f;
         f.udhd = "USERAA00004data";
         f.xhd = "EXTRAA00002xy";
         f.ftitle = "with trailing segments";
         f.images.push_back(patternImage(10, 10, 1, 8, 'B', 0, 0));
         f.images.push_back(patternImage(9, 11, 3, 8, 'P', 4, 4));
         // The contents of these three segments are filler. The test compares how many of them
         // come back, and their lengths count towards the file length in the header.
         f.graphics.push_back({std::string(258, 'g'), "graphic data"});
         f.texts.push_back({std::string(282, 't'), "some text"});
         f.des.push_back({std::string(200, 'd'), std::string(1000, 'D')});
         return f;
     }},
    {"NM with block and pad records and an 8-bit pad code, IMODE P",
     [] {
         FileToWrite f;
         // 60 columns and 50 rows in 32 x 32 blocks make 2 x 2 blocks, so 4 mask records are
         // expected whatever the band count.
         ImageToWrite image = patternImage(50, 60, 3, 8, 'P', 32, 32);
         image.ic = "NM";
         image.mask.blockRecords = true;
         image.mask.padRecords = true;
         image.mask.padCodeBits = 8;
         image.mask.padCode = 0x7F;
         f.images.push_back(image);
         return f;
     }},
    {"NM with pad records only in IMODE S: records per band-block",
     [] {
         FileToWrite f;
         // 3 x 3 blocks times 2 bands gives 18 records, since IMODE S stores each band's blocks
         // separately.
         ImageToWrite image = patternImage(40, 40, 2, 16, 'S', 16, 16);
         image.ic = "NM";
         image.mask.padRecords = true;
         image.mask.padCodeBits = 1;
         f.images.push_back(image);
         return f;
     }},
    {"12 bands: NBANDS 0 and XBANDS",
     [] {
         FileToWrite f;
         f.images.push_back(patternImage(8, 8, 12, 8, 'B', 0, 0));
         return f;
     }},
    {"NITF 2.0 with FSDWNG/ISDWNG 999998 (FSDEVT, ISDEVT) and ICORDS N",
     [] {
         FileToWrite f;
         f.version = WriteVersion::Nitf20;
         // The file and the first image both carry the downgrade event and the second image does
         // not, so the conditional field must be read in one subheader and left out in the next.
         f.downgradeEvent = true;
         ImageToWrite a = patternImage(64, 64, 1, 8, 'B', 0, 0);
         a.downgradeEvent = true;
         // Nine is the most a one-digit comment count can state; the Writer test below checks that
         // ten are refused.
         a.comments = {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
         ImageToWrite b = patternImage(30, 40, 3, 8, 'R', 16, 16);
         b.icords = 'G';
         b.igeolo = std::string(60, '2');
         f.images = {a, b};
         return f;
     }},
    {"FL unknown (999999999999), as streaming writers leave it",
     [] {
         FileToWrite f;
         // The reader cannot take the size from this header, so fileSize has to come from the
         // bytes themselves.
         f.unknownFileLength = true;
         f.images.push_back(patternImage(5, 5, 1, 8, 'B', 0, 0));
         return f;
     }},
    {"1-bit image of odd width in one block: LI is not row-padded",
     [] {
         FileToWrite f;
         // 18 x 35 = 630 bits take 79 bytes as one run. Padding the rows to whole bytes would give
         // 18 x 5 = 90.
         ImageToWrite image = patternImage(18, 35, 1, 1, 'B', 0, 0);
         image.pvtype = "B";
         f.images.push_back(image);
         return f;
     }},
};

// Compares one parsed segment with two sources: the description for the field values and the
// writer's reported layout for the offsets. A failed ASSERT leaves this helper only, and the
// calling test goes on.
void expectImageMatches(const ImageToWrite& description, const ImageSegment& got, const WrittenLayout& layout, size_t i,
                        WriteVersion version)
{
    // Segments are numbered from 1, while i indexes the vectors from 0.
    EXPECT_EQ(got.number, static_cast<int>(i + 1));
    EXPECT_EQ(got.iid1, description.iid1);
    EXPECT_EQ(got.iid2, description.iid2);
    EXPECT_EQ(got.nrows, description.rows);
    EXPECT_EQ(got.ncols, description.cols);
    EXPECT_EQ(got.bands, description.bands);
    EXPECT_EQ(got.nbpp, description.nbpp);
    // An ABPP of 0 in a description stands for "same as NBPP", which is what the writer must have
    // put in the file.
    EXPECT_EQ(got.abpp, description.abpp == 0 ? description.nbpp : description.abpp);
    EXPECT_EQ(got.pjust, description.pjust);
    EXPECT_EQ(got.pvtype, description.pvtype);
    EXPECT_EQ(got.irep, description.irep);
    EXPECT_EQ(got.imode, description.imode);
    // The reader reports the block size as stored: a 0 stays 0 here and is replaced by the image
    // size only in layoutFor.
    EXPECT_EQ(got.nppbh, description.blockWidth);
    EXPECT_EQ(got.nppbv, description.blockHeight);
    EXPECT_EQ(got.ic, description.ic);
    EXPECT_EQ(got.comments, description.comments);
    EXPECT_EQ(got.udid, description.udid);
    EXPECT_EQ(got.ixshd, description.ixshd);
    // A blank ICORDS in the description is expected back as N under NITF 2.0; under the other two
    // versions it comes back blank.
    const char expectedIcords = version == WriteVersion::Nitf20 && description.icords == ' ' ? 'N' : description.icords;
    EXPECT_EQ(got.icords, expectedIcords);
    EXPECT_EQ(got.igeolo, description.igeolo);
    // Stops before the loop below would index past the end of a shorter band list.
    ASSERT_EQ(got.bandInfo.size(), description.bands);
    // An image that leaves bandsToWrite empty has just its band count checked.
    for (size_t b = 0; b < description.bandsToWrite.size(); ++b) {
        EXPECT_EQ(got.bandInfo[b].irepband, description.bandsToWrite[b].irepband);
        EXPECT_EQ(got.bandInfo[b].isubcat, description.bandsToWrite[b].isubcat);
        EXPECT_EQ(got.bandInfo[b].nluts, description.bandsToWrite[b].luts.count);
        EXPECT_EQ(got.bandInfo[b].nelut, description.bandsToWrite[b].luts.entries);
    }
    EXPECT_EQ(got.subheaderOffset, layout.subheaderOffsets[i]);
    EXPECT_EQ(got.subheaderLength, layout.subheaderLengths[i]);
    EXPECT_EQ(got.segmentDataOffset, layout.segmentDataOffsets[i]);
    EXPECT_EQ(got.dataOffset, layout.blockOffsets[i]);
    // The data length covers the mask table too. The difference of the two offsets is the table's
    // size, zero without a mask, and the blocks follow it.
    EXPECT_EQ(got.dataLength, layout.blockOffsets[i] - layout.segmentDataOffsets[i] + description.data.length);
    // By contrast this counts the blocks alone, so it must equal the data length without the mask
    // table.
    EXPECT_EQ(requiredDataBytes(got), description.data.length);
    EXPECT_EQ(got.mask.present, description.ic == "NM");
    if (description.ic == "NM") {
        EXPECT_EQ(got.mask.imdatoff, layout.blockOffsets[i] - layout.segmentDataOffsets[i]);
        // Records are 4 bytes long when present, and a length of 0 says that this kind of record
        // is absent.
        EXPECT_EQ(got.mask.bmrlnth, description.mask.blockRecords ? 4u : 0u);
        EXPECT_EQ(got.mask.tmrlnth, description.mask.padRecords ? 4u : 0u);
        EXPECT_EQ(got.mask.tpxcdlnth, description.mask.padCodeBits);
        EXPECT_EQ(got.mask.padCode, description.mask.padCode);
        // The first factor is widened so that the product is formed in 64 bits. The number of
        // records is the same whether block records, pad records or both are stored.
        const uint64_t blocks = uint64_t(got.nbpr) * got.nbpc * (description.imode == 'S' ? description.bands : 1);
        EXPECT_EQ(got.mask.recordCount, blocks);
        // The test images store all their blocks in order, so the mask may report neither omitted
        // nor displaced ones.
        EXPECT_EQ(got.mask.omittedBlocks, 0u);
        EXPECT_EQ(got.mask.displacedBlocks, 0u);
    }
    EXPECT_TRUE(got.readable) << got.refusal.identifier << ": " << got.refusal.message;
}

TEST(HeaderRoundTrip, EveryWrittenFieldReadsBack)
{
    // Indexed by the numeric value of WriteVersion, so the order here must follow that enum.
    static const char* const kVersionNames[] = {"NITF 2.1", "NSIF 1.0", "NITF 2.0"};
    for (const RoundTripCase& c : kRoundTrips) {
        SCOPED_TRACE(c.story);
        const FileToWrite description = c.make();
        WrittenLayout layout;
        // The writer fills in the layout as it goes, giving offsets that do not depend on the
        // parser under test.
        const std::vector<uint8_t> bytes = buildNitf(description, &layout);
        const NitfFile file = parseNitf(bytes);

        EXPECT_EQ(file.header.version, kVersionNames[static_cast<int>(description.version)]);
        EXPECT_EQ(file.fileSize, bytes.size());
        EXPECT_EQ(file.header.headerLength, layout.headerLength);
        EXPECT_EQ(layout.fileLength, bytes.size());
        EXPECT_EQ(file.header.fileLengthUnknown, description.unknownFileLength);
        // With an unknown length the header holds no usable number, so only the flag is checked.
        if (!description.unknownFileLength) {
            EXPECT_EQ(file.header.fileLength, bytes.size());
        }
        EXPECT_EQ(file.header.ftitle, description.ftitle);
        EXPECT_EQ(file.header.udhd, description.udhd);
        EXPECT_EQ(file.header.xhd, description.xhd);
        EXPECT_EQ(file.header.graphicSegments, description.graphics.size());
        EXPECT_EQ(file.header.textSegments, description.texts.size());
        EXPECT_EQ(file.header.desSegments, description.des.size());
        // The loop below indexes both lists with the same i, so a different count has to end the
        // test here.
        ASSERT_EQ(file.images.size(), description.images.size());
        for (size_t i = 0; i < description.images.size(); ++i) {
            SCOPED_TRACE("image " + std::to_string(i + 1));
            expectImageMatches(description.images[i], file.images[i], layout, i, description.version);
            EXPECT_NO_THROW(checkDataPresent(file.images[i], file.fileSize));
        }
    }
}

// The file and memory paths share the parser; a file written to disk must
// describe the same segments as its bytes parsed in memory.
TEST(HeaderRoundTrip, FileAndMemoryAgree)
{
    // Building is repeatable, so the file and the buffer made from this one description can be
    // compared offset by offset.
    const FileToWrite description = kRoundTrips[3].make();
    const std::string path = temporaryPath("file-and-memory.ntf");
    writeNitf(path, description);
    const NitfFile fromFile = readNitf(path);
    const NitfFile fromMemory = parseNitf(buildNitf(description));
    ASSERT_EQ(fromFile.images.size(), fromMemory.images.size());
    EXPECT_EQ(fromFile.fileSize, fromMemory.fileSize);
    for (size_t i = 0; i < fromFile.images.size(); ++i) {
        EXPECT_EQ(fromFile.images[i].dataOffset, fromMemory.images[i].dataOffset);
        EXPECT_EQ(fromFile.images[i].dataLength, fromMemory.images[i].dataLength);
    }
}

TEST(HeaderRoundTrip, MissingFileOrOneThatIsNotRegularIsAnOpenError)
{
    EXPECT_EQ(thrownId([] { readNitf(temporaryPath("does-not-exist.ntf")); }), "nitf:fileOpen");
    const std::string folder = temporaryPath("a-folder");
    std::filesystem::create_directories(folder);
    EXPECT_EQ(thrownId([&] { readNitf(folder); }), "nitf:fileOpen");
    // A FIFO would wait for a writer forever if it were opened; devices
    // have no size to check lengths against.
    const std::string fifo = temporaryPath("a-fifo");
    // mkfifo fails if the name exists, so one left behind by an interrupted run is cleared first.
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/null")})
        EXPECT_EQ(thrownId([&] { readNitf(name); }), "nitf:fileOpen") << name;
    std::filesystem::remove(fifo);
}

// Misuse of the writer is refused, not written as a header whose fields and
// lengths disagree.
TEST(Writer, RefusesValuesThatDoNotFitTheirFields)
{
    struct Misuse {
        const char* story;
        std::function<void(FileToWrite&)> spoil;
    };
    const Misuse kMisuses[] = {
        {"NROWS of 9 digits", [](FileToWrite& f) { f.images[0].rows = 123456789; }},
        {"ten comments", [](FileToWrite& f) { f.images[0].comments.assign(10, "c"); }},
        {"IID1 longer than 10", [](FileToWrite& f) { f.images[0].iid1 = "ELEVENCHARS"; }},
        {"LUT bytes that are not NLUTS x NELUT",
         [](FileToWrite& f) {
             // Two tables of four entries need 8 bytes, but 3 are given.
             f.images[0].bandsToWrite = {BandToWrite{"LU", "", LookupTables{2, 4, {1, 2, 3}}}};
         }},
        {"data callback shorter than its declared length", [](FileToWrite& f) { f.images[0].data.length += 1; }},
    };
    for (const Misuse& m : kMisuses) {
        FileToWrite f;
        // A small valid image is made anew for each case, so one misuse cannot leak into the next.
        f.images.push_back(patternImage(4, 4, 1, 8, 'B', 0, 0));
        m.spoil(f);
        EXPECT_EQ(thrownId([&] { buildNitf(f); }), "nitf:writeField") << m.story;
    }
}

// A callback streams the blocks: the writer never holds the image itself.
TEST(Writer, StreamsImageDataFromACallback)
{
    FileToWrite f;
    ImageToWrite image = patternImage(300, 200, 1, 8, 'B', 0, 0);
    // The length must be declared before writing, since the header precedes the data. For one
    // 8-bit band it is 300 x 200 = 60000, exactly what the callback writes.
    image.data.length = blockDataBytes(image);
    image.data.write = [](std::ostream& out) {
        for (int row = 0; row < 300; ++row) out << std::string(200, static_cast<char>('a' + row % 26));
    };
    f.images.push_back(image);
    const std::vector<uint8_t> bytes = buildNitf(f);
    const NitfFile file = parseNitf(bytes);
    ASSERT_EQ(file.images.size(), 1u);
    // The block size of 0 makes the image one block, so rows follow one another directly. Row 27
    // starts at byte 5400 and holds 'a' + 27 % 26, which is 'b'.
    EXPECT_EQ(bytes[file.images[0].dataOffset + 200 * 27], 'b');
    // Nothing follows the image, so the file must end with its last data byte.
    EXPECT_EQ(bytes.size(), file.images[0].dataOffset + 60000);
}

}  // namespace
}  // namespace nitf::test
