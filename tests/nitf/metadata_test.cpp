// tests/nitf/metadata_test.cpp
//
// Every field kept: the recorded fields of the file header and of each image
// subheader tile their bytes exactly (only LUT bytes and TRE data lie
// between them) in all three versions; dates, the security group, ILOC,
// IMAG and FBKGC decode, and malformed ones keep their raw text without
// failing the file; TREs are listed with their offsets and the common ones
// decoded; LUT entries are kept; a file cut inside image 2's subheader
// leaves image 1 readable, and LISH = 0 is named.
#include <gtest/gtest.h>

#include <map>

#include "support.h"

namespace nitf::test {
namespace {

// Builds one TRE: the tag padded with spaces to 6 bytes, the data length as 5 digits, then the
// data. tre("ZZZZZZ", "plain text") gives ZZZZZZ, 00010 and the text, 21 bytes in all. The tag
// must have at most 6 characters and the data at most 99999 bytes, because both padding counts are
// unsigned subtractions.
std::string tre(const std::string& tag, const std::string& data)
{
    std::string length = std::to_string(data.size());
    return tag + std::string(6 - tag.size(), ' ') + std::string(5 - length.size(), '0') + length + data;
}

// Data of a well-formed BLOCKA. The widths add up to 2 + 5 + 5 + 3 + 3 + 16 + 4 x 21 + 5 = 123
// bytes, the length that the TRE tests expect, so a changed value must keep its width. The 16
// spaces are not listed as a field: the tests find FRLC_LOC at index 5, straight after the two
// blank angles.
std::string blocka()
{
    return "01"
           "00000"
           "00937"
           "   "
           "   " +
           std::string(16, ' ') + "+36.714442+067.113766" + "+36.709216+067.118332" + "+36.703538+067.109204" +
           "+36.708764+067.104637" + "010.0";
}

// Data of a well-formed RPC00B: 13 leading fields of 81 bytes together, then 80 coefficients of 12
// bytes, 1041 bytes in all.
std::string rpc00b()
{
    std::string d =
        "1"
        "0000.50"
        "0001.25"
        "000100"
        "00200"
        "+45.1234"
        "+015.5678"
        "+0050"
        "000100"
        "00200"
        "+00.1000"
        "+000.1000"
        "+0500";
    // Four groups of 20 coefficients, the first starting at LINE_NUM_COEFF_1 and the last ending
    // at SAMP_DEN_COEFF_20.
    for (int i = 0; i < 80; ++i) d += "+1.000000E+0";
    return d;
}

// Checks that `fields` cover [start, end) in order, apart from the `gaps`
// (offset -> length) that hold LUT or TRE bytes.
void expectTiled(const FieldList& fields, uint64_t start, uint64_t end, const std::map<uint64_t, uint64_t>& gaps)
{
    // A failed ASSERT returns from this helper alone; the calling test goes on with its other
    // checks.
    ASSERT_FALSE(fields.empty());
    // `at` is the end of the previous field, so a gap is looked up by the offset where its bytes
    // begin. A gap of length 0 does no harm, since the next field then starts at `at` and the map
    // is not consulted.
    uint64_t at = start;
    for (const Field& f : fields) {
        if (f.offset != at) {
            const auto gap = gaps.find(at);
            ASSERT_TRUE(gap != gaps.end() && at + gap->second == f.offset)
                << f.name << " starts at " << f.offset << ", the previous field ends at " << at;
        }
        // Moves to the end of this field, past any gap just accepted, so an overlap or a hole
        // shows up at the next field.
        at = f.offset + f.length;
    }
    // The range may end in a gap instead of a field: the IXSHD data of the first image in
    // richFile() is the last thing in its subheader.
    if (at != end) {
        const auto gap = gaps.find(at);
        ASSERT_TRUE(gap != gaps.end() && at + gap->second == end) << "fields end at " << at << ", not " << end;
    }
}

// One file with something in each optional place: TREs in UDHD, UDID and IXSHD, comments, a LUT
// band and an IGEOLO. The tests compare against these exact values and sizes, so a change here has
// to be carried into them.
FileToWrite richFile(WriteVersion version)
{
    FileToWrite f;
    f.version = version;
    f.ftitle = "A TITLE";
    f.udhd = tre("BLOCKA", blocka()) + tre("ZZZZZZ", "plain text");
    // NITF 2.0 has a conditional downgrading event in its security group; with it set, the group
    // ends in that field and its value can be checked.
    f.downgradeEvent = version == WriteVersion::Nitf20;
    ImageToWrite image = patternImage(4, 5, 2, 8, 'B', 0, 0);
    image.comments = {"first comment", "second"};
    // Band 1 carries 2 x 3 = 6 LUT bytes, the size of the gap after NELUT1 in the tiling test;
    // band 2 has none.
    image.bandsToWrite = {BandToWrite{"LU", "SUB1", LookupTables{2, 3, {1, 2, 3, 4, 5, 6}}}, BandToWrite{"M", "", {}}};
    image.icords = 'G';
    // 4 spaces, three corners of 15 characters and 11 spaces fill the 60 bytes of IGEOLO. The
    // spaces at both ends show that trimming takes the trailing ones and keeps the leading ones.
    image.igeolo = std::string(4, ' ') + "300000N0150000E300000N0150000E300000N0150000E" + std::string(11, ' ');
    image.udid = tre("RPC00B", rpc00b());
    // Bytes that are not text, so that this TRE must be reported in hexadecimal.
    image.ixshd = tre("BINARY", std::string("\x01\x02\xFF", 3));
    image.downgradeEvent = version == WriteVersion::Nitf20;
    f.images.push_back(image);
    // A plain second image, which gives the header a LISH2 and gives the cut-file test a subheader
    // to cut.
    f.images.push_back(patternImage(3, 3, 1, 8, 'B', 0, 0));
    return f;
}

TEST(Metadata, EveryFieldIsKeptInEachVersion)
{
    for (WriteVersion version : {WriteVersion::Nitf21, WriteVersion::Nsif10, WriteVersion::Nitf20}) {
        SCOPED_TRACE(static_cast<int>(version));
        const bool v20 = version == WriteVersion::Nitf20;
        WrittenLayout layout;
        const std::vector<uint8_t> bytes = buildNitf(richFile(version), &layout);
        const NitfFile file = parseNitf(bytes);
        const FileHeader& h = file.header;
        // In the header, the TRE data of UDHD is the one stretch that no recorded field covers.
        expectTiled(h.fields, 0, h.headerLength, {{h.udhdOffset, h.udhd.size()}});
        EXPECT_EQ(findField(h.fields, "FTITLE")->value, "A TITLE");
        EXPECT_EQ(findField(h.fields, "OSTAID")->value, "VELKOR");
        // The recorded value keeps its leading zeros, so the expected length is padded to 6
        // digits: 439 would have to read 000439.
        EXPECT_EQ(findField(h.fields, "LISH2")->value,
                  std::to_string(layout.subheaderLengths[1])
                      .insert(0, 6 - std::to_string(layout.subheaderLengths[1]).size(), '0'));
        EXPECT_TRUE(h.fdt.decoded);
        EXPECT_EQ(h.fdt.iso, "2024-01-01T00:00:00Z");
        // NITF 2.0 writes day, time, Z, month name and two-digit year, where the other two
        // versions write 14 digits from year to second. Both must come out as the same ISO date.
        EXPECT_EQ(h.fdt.raw, v20 ? "01000000ZJAN24" : "20240101000000");
        EXPECT_EQ(h.security.classification, "U");
        EXPECT_EQ(h.security.classificationName, "UNCLASSIFIED");
        // The 2.0 group has 7 entries, counting the downgrading event that richFile() switches on;
        // the later group has 15.
        EXPECT_EQ(h.security.fields.size(), v20 ? 7u : 15u);
        EXPECT_EQ(h.security.fields.back().name, v20 ? "downgrading_event" : "control_number");
        if (v20) {
            EXPECT_EQ(h.security.fields.back().value, "DOWNGRADE EVENT");
        }
        // NITF 2.0 has no FBKGC, so there the background must be reported as absent, not as black.
        EXPECT_EQ(h.background.present, !v20);

        const ImageSegment& im = file.images.at(0);
        // The gaps start with the two TRE areas; the LUT bytes are added below, once NELUT1 has
        // been found.
        std::map<uint64_t, uint64_t> gaps = {{im.udidOffset, im.udid.size()}, {im.ixshdOffset, im.ixshd.size()}};
        // The LUT bytes of band 1 follow its NELUT.
        const Field* nelut = findField(im.fields, "NELUT1");
        // The next line reads through this pointer, so the test has to stop here if the field is
        // missing.
        ASSERT_NE(nelut, nullptr);
        gaps[nelut->offset + nelut->length] = 6;
        expectTiled(im.fields, im.subheaderOffset, im.subheaderOffset + im.subheaderLength, gaps);
        EXPECT_EQ(findField(im.fields, v20 ? "IID" : "IID1")->value, "IMAGE");
        EXPECT_EQ(findField(im.fields, "ICOM2")->value, "second");
        // 4 leading spaces + 3 x 15 characters = 49 characters remain.
        EXPECT_EQ(findField(im.fields, "IGEOLO")->value, im.igeolo.substr(0, 49)) << "trailing spaces trimmed";
        EXPECT_EQ(im.idatim.iso, "2024-01-01T00:00:00Z");
        EXPECT_EQ(im.security.fields.size(), v20 ? 7u : 15u);
        EXPECT_TRUE(im.iloc.decoded);
        EXPECT_EQ(im.iloc.row, 0);
        EXPECT_TRUE(im.imag.decoded);
        EXPECT_EQ(im.imag.value, 1.0);
        ASSERT_EQ(im.bandInfo.size(), 2u);
        EXPECT_EQ(im.bandInfo[0].isubcat, "SUB1");
        EXPECT_EQ(im.bandInfo[0].ifc, "N");
        EXPECT_EQ(im.bandInfo[0].luts, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_TRUE(im.bandInfo[1].luts.empty());
        EXPECT_TRUE(file.images.at(1).readable);
    }
}

// Follows the TREs of richFile() through the three outcomes: decoded into named fields, unknown
// but readable as text, and unknown binary.
TEST(Metadata, TresAreListedAndTheCommonOnesDecoded)
{
    const NitfFile file = parseNitf(buildNitf(richFile(WriteVersion::Nitf21)));
    const std::vector<Tre>& header = file.header.tres;
    ASSERT_EQ(header.size(), 2u);
    EXPECT_EQ(header[0].tag, "BLOCKA");
    EXPECT_EQ(header[0].area, "UDHD");
    EXPECT_EQ(header[0].offset, file.header.udhdOffset);
    // The length counts the data alone, without the 11 bytes of tag and length before it.
    EXPECT_EQ(header[0].length, 123u);
    ASSERT_TRUE(header[0].decoded) << header[0].problem;
    EXPECT_EQ(header[0].fields.front().name, "BLOCK_INSTANCE");
    EXPECT_EQ(header[0].fields[2].value, "00937");
    EXPECT_EQ(header[0].fields[5].name, "FRLC_LOC");
    EXPECT_EQ(header[0].fields[5].value, "+36.714442+067.113766");
    EXPECT_EQ(header[1].tag, "ZZZZZZ");
    // The offset of a TRE points at its tag, so the second one lies 11 + 123 bytes after the
    // first.
    EXPECT_EQ(header[1].offset, file.header.udhdOffset + 11 + 123);
    EXPECT_FALSE(header[1].decoded);
    EXPECT_TRUE(header[1].rawIsText);
    EXPECT_EQ(header[1].raw, "plain text");

    const std::vector<Tre>& image = file.images[0].tres;
    ASSERT_EQ(image.size(), 2u);
    ASSERT_TRUE(image[0].decoded) << image[0].problem;
    // The 13 leading fields take indexes 0 to 12, which puts the first coefficient at index 13.
    EXPECT_EQ(image[0].fields.size(), 13u + 80u);
    EXPECT_EQ(image[0].fields[5].name, "LAT_OFF");
    EXPECT_EQ(image[0].fields[5].value, "+45.1234");
    EXPECT_EQ(image[0].fields[13].name, "LINE_NUM_COEFF_1");
    EXPECT_EQ(image[0].fields.back().name, "SAMP_DEN_COEFF_20");
    EXPECT_EQ(image[1].area, "IXSHD");
    EXPECT_FALSE(image[1].rawIsText);
    // Raw data that is not text is given as two hexadecimal digits for each byte.
    EXPECT_EQ(image[1].raw, "0102FF");
}

// Puts a damaged area into XHD and checks that the fault stays with the TRE: the list ends in an
// undecoded entry with a problem, and the image remains readable. In the cut USE00A, 107 bytes are
// claimed and 50 - 11 = 39 are there.
TEST(Metadata, MalformedTresNeverFailTheFile)
{
    const struct {
        const char* story;
        std::string area;
        // Leftover bytes get an entry of their own: a good TRE followed by PIA gives 2, as 3 bytes
        // cannot hold the 11 of a tag and length.
        size_t count;
        const char* problemWords;  // in the last TRE's problem
    } cases[] = {
        {"a known tag with the wrong length", tre("BLOCKA", "short"), 1, "its definition 123 bytes"},
        {"CEL not a number", "STDIDC00a12" + std::string(20, 'x'), 1, "not a decimal number"},
        {"CEL past the end of the area", tre("USE00A", std::string(107, '0')).substr(0, 50), 1, "runs past the end"},
        {"a few bytes after a good TRE", tre("ZZZZZZ", "ok") + "PIA", 2, "too few for a TRE"},
        {"binary garbage", std::string("\x00\xFF\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 12), 1, "not a decimal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        FileToWrite f;
        f.xhd = c.area;
        f.images.push_back(patternImage(2, 2, 1, 8, 'B', 0, 0));
        const NitfFile file = parseNitf(buildNitf(f));
        ASSERT_EQ(file.header.tres.size(), c.count);
        const Tre& last = file.header.tres.back();
        EXPECT_FALSE(last.decoded);
        EXPECT_NE(last.problem.find(c.problemWords), std::string::npos) << last.problem;
        // The garbage case has the byte FF inside its tag; it must not reach the tag unescaped.
        EXPECT_EQ(last.tag.find('\xFF'), std::string::npos) << "tags are display text";
        EXPECT_TRUE(file.images[0].readable);
    }
}

// Overwrites one field at a time in a good file. The patches replace bytes in place and insert
// none, so the lengths in the headers still hold and only the decoding of that field is tested.
TEST(Metadata, MalformedFieldsKeepTheirRawValueAndNeverFailTheFile)
{
    WrittenLayout layout;
    const std::vector<uint8_t> good = buildNitf(richFile(WriteVersion::Nitf21), &layout);
    const uint64_t sub = layout.subheaderOffsets[0];
    const NitfFile parsed = parseNitf(good);
    // ILOC and IMAG lie behind comments and band entries of varying size, so their offsets come
    // from parsing the undamaged file. The other cases use fixed offsets.
    const uint64_t ilocAt = findField(parsed.images[0].fields, "ILOC")->offset;
    const uint64_t imagAt = findField(parsed.images[0].fields, "IMAG")->offset;
    struct Case {
        const char* story;
        uint64_t offset;
        std::string bytes;
        std::function<void(const NitfFile&)> check;
    };
    const Case cases[] = {
        {"FDT month 13", 25, "20241301000000",
         [](const NitfFile& f) {
             EXPECT_FALSE(f.header.fdt.decoded);
             EXPECT_EQ(f.header.fdt.raw, "20241301000000");
         }},
        {"FDT 29 February of a year that is not leap", 25, "20230229000000",
         [](const NitfFile& f) { EXPECT_FALSE(f.header.fdt.decoded); }},
        {"FDT 29 February 2024", 25, "20240229235960",
         [](const NitfFile& f) { EXPECT_EQ(f.header.fdt.iso, "2024-02-29T23:59:60Z"); }},
        {"IDATIM with a binary byte", sub + 12, std::string("2024\x01\x01", 6),
         [](const NitfFile& f) {
             EXPECT_FALSE(f.images[0].idatim.decoded);
             // The patch covers the first 6 of 14 bytes, so 01000000 is left from the old date.
             // Each binary byte is kept as a backslash, x and two hexadecimal digits.
             EXPECT_EQ(f.images[0].idatim.raw, "2024\\x01\\x0101000000");
         }},
        {"FTITLE with a backslash and a byte above ASCII", 39, "C:\\x\xE9",
         [](const NitfFile& f) { EXPECT_EQ(findField(f.header.fields, "FTITLE")->value, "C:\\x5Cx\\xE9LE"); }},
        {"an unknown classification letter", 119, "Q",
         [](const NitfFile& f) {
             // An unknown letter is kept as it stands, while `decoded` says that it has no known
             // meaning.
             EXPECT_EQ(f.header.security.classification, "Q");
             EXPECT_FALSE(f.header.security.decoded);
         }},
        {"ILOC with negative parts", ilocAt, "-001000020",
         [](const NitfFile& f) {
             // ILOC is two numbers of 5 characters, each with room for a sign: -0010 is row -10
             // and 00020 is column 20.
             EXPECT_TRUE(f.images[0].iloc.decoded);
             EXPECT_EQ(f.images[0].iloc.row, -10);
             EXPECT_EQ(f.images[0].iloc.column, 20);
         }},
        {"ILOC with letters", ilocAt, "00a1000020", [](const NitfFile& f) { EXPECT_FALSE(f.images[0].iloc.decoded); }},
        {"IMAG a reduction", imagAt, "/2  ", [](const NitfFile& f) { EXPECT_EQ(f.images[0].imag.value, 0.5); }},
        {"IMAG not a number", imagAt, "1.x ",
         [](const NitfFile& f) {
             EXPECT_FALSE(f.images[0].imag.decoded);
             // The padding space is trimmed from the raw text as well.
             EXPECT_EQ(f.images[0].imag.raw, "1.x");
         }},
        {"FBKGC", 297, "\x01\x80\xFF",
         [](const NitfFile& f) {
             // FBKGC holds three binary bytes, not digits; values from 0x80 up must come out
             // unsigned.
             EXPECT_EQ(f.header.background.red, 1);
             EXPECT_EQ(f.header.background.green, 0x80);
             EXPECT_EQ(f.header.background.blue, 0xFF);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        // A fresh copy for each case, so that damage does not add up.
        std::vector<uint8_t> bytes = good;
        patch(bytes, c.offset, c.bytes);
        NitfFile file;
        ASSERT_NO_THROW(file = parseNitf(bytes));
        EXPECT_TRUE(file.images[0].readable);
        c.check(file);
    }
}

TEST(Metadata, NitfTwoDatesAndLutCounts)
{
    // The second argument selects the NITF 2.0 form. Its two-digit year needs a century: 93
    // becomes 1993 and 69 becomes 2069, so the switch lies between them.
    EXPECT_EQ(detail::decodeDate("25152559ZMAR93", true).iso, "1993-03-25T15:25:59Z");
    EXPECT_EQ(detail::decodeDate("01000000ZDEC69", true).iso, "2069-12-01T00:00:00Z");
    // Rejected below: an unknown month name, a zone letter other than Z, and 13 digits where 14
    // are needed.
    EXPECT_FALSE(detail::decodeDate("25152559ZXYZ93", true).decoded);
    EXPECT_FALSE(detail::decodeDate("25152559XMAR93", true).decoded);
    EXPECT_FALSE(detail::decodeDate("2024010100000", false).decoded);

    // A LUT count that claims more than LISH holds is a header error of that image, not a read past LISH:
    // the image is refused naming the lengths, and the file is still described.
    WrittenLayout layout;
    std::vector<uint8_t> bytes = buildNitf(richFile(WriteVersion::Nitf21), &layout);
    const uint64_t nelutAt = findField(parseNitf(bytes).images[0].fields, "NELUT1")->offset;
    patch(bytes, nelutAt, "99999");
    const NitfFile file = parseNitf(bytes);
    ASSERT_FALSE(file.images.empty());
    EXPECT_FALSE(file.images[0].readable);
    EXPECT_EQ(file.images[0].refusal.identifier, "nitf:lengthMismatch");
    // Asking for the layout of a refused image throws the same identifier that the parser stored
    // in its refusal.
    EXPECT_EQ(thrownId([&] { layoutFor("x.ntf", file.images[0]); }), "nitf:lengthMismatch");
}

// Cuts the file at three places: before the first byte of subheader 2, 100 bytes into it, and one
// byte before its end. FL still states the full length, yet the parser must describe the file.
TEST(Metadata, ACutSecondSubheaderLeavesTheFirstImageReadable)
{
    WrittenLayout layout;
    const std::vector<uint8_t> bytes = buildNitf(richFile(WriteVersion::Nitf21), &layout);
    for (uint64_t cut :
         {layout.subheaderOffsets[1], layout.subheaderOffsets[1] + 100, layout.segmentDataOffsets[1] - 1}) {
        SCOPED_TRACE(cut);
        const NitfFile file = parseNitf(std::span(bytes.data(), cut));
        // The cut image keeps its place in the list, so image numbers still agree with the header.
        ASSERT_EQ(file.images.size(), 2u);
        EXPECT_TRUE(file.images[0].readable);
        EXPECT_FALSE(file.images[0].truncated);
        // Image 1's data ends before subheader 2 begins, so none of the cuts takes a byte from it.
        EXPECT_EQ(missingDataBytes(file.images[0], file.fileSize), 0u);
        EXPECT_TRUE(file.images[1].truncated);
        EXPECT_FALSE(file.images[1].readable);
        EXPECT_EQ(file.images[1].refusal.identifier, "nitf:truncatedHeader");
        EXPECT_EQ(thrownId([&] { layoutFor("x", file.images[1]); }), "nitf:truncatedHeader");
    }
}

TEST(Metadata, AnEmptySubheaderLengthIsNamed)
{
    WrittenLayout layout;
    FileToWrite f;
    f.images.push_back(patternImage(2, 2, 1, 8, 'B', 0, 0));
    f.images.push_back(patternImage(2, 2, 1, 8, 'B', 0, 0));
    std::vector<uint8_t> bytes = buildNitf(f, &layout);
    // Without this, the changed LISH2 would make the sum of the segments differ from FL, and the
    // whole file would fail before image 2 is looked at.
    patch(bytes, 342, "999999999999");  // FL unknown: the lengths no longer add up
    // LISH1 is at 363 and takes 6 bytes, LI1 takes 10, so LISH2 starts at 379, the offset named in
    // the message below.
    patch(bytes, 379, "000000");        // LISH2
    const NitfFile file = parseNitf(bytes);
    EXPECT_TRUE(file.images[0].readable);
    EXPECT_EQ(file.images[1].refusal.identifier, "nitf:badField");
    EXPECT_EQ(file.images[1].refusal.message,
              "LISH2 = 000000 at offset 379 of the file header: image subheader 2 cannot be empty");
}

}  // namespace
}  // namespace nitf::test
