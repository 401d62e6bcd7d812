// tests/nitf/malformed_header_test.cpp
//
// Malformed headers: every prefix of a small file, corrupted fields at known
// offsets (non-numeric lengths, signs, spaces inside numbers, lengths that
// run past the header, the subheader or the file), and single-byte damage
// anywhere in the headers. Each must give a nitf error (or a refusal of the
// segment), never a crash or another exception; the suite runs under
// AddressSanitizer in the sanitize build.
#include <gtest/gtest.h>

#include <set>

#include "support.h"

namespace nitf::test {
namespace {

// Two images: a plain one with fixed field offsets (1 band, no comments,
// no IGEOLO, NC), then an NM image with comments, LUTs and TREs.
FileToWrite twoImageFile()
{
    FileToWrite f;
    f.udhd = "USERAA00004data";
    f.images.push_back(patternImage(6, 9, 1, 8, 'B', 0, 0));
    ImageToWrite second = patternImage(9, 10, 2, 8, 'P', 8, 8);
    second.comments = {"a comment"};
    second.bandsToWrite = {BandToWrite{"LU", "", LookupTables{1, 4, {1, 2, 3, 4}}}, BandToWrite{"M", "", {}}};
    second.udid = "TESTAA00003abc";
    second.ic = "NM";
    second.mask.blockRecords = true;
    second.mask.padRecords = true;
    second.mask.padCodeBits = 8;
    f.images.push_back(second);
    return f;
}

TEST(MalformedHeader, EveryPrefixOfAFileIsAnError)
{
    WrittenLayout layout;
    const std::vector<uint8_t> file = buildNitf(twoImageFile(), &layout);
    ASSERT_EQ(firstProblem(file), "");

    const uint64_t maskEnd = layout.blockOffsets[1];
    std::set<std::string> seen;
    for (size_t length = 0; length < file.size(); ++length) {
        const std::string problem = firstProblem(std::span(file.data(), length));
        seen.insert(problem);
        std::set<std::string> allowed;
        // A cut subheader refuses only its own image: a file cut inside the
        // second subheader first meets the second image's refusal.
        if (length < layout.headerLength) allowed = {"nitf:notNitf", "nitf:truncatedHeader"};
        else if (length < layout.segmentDataOffsets[0]) allowed = {"nitf:truncatedHeader"};
        else if (length < layout.subheaderOffsets[1]) allowed = {"nitf:truncated"};
        else if (length < layout.segmentDataOffsets[1]) allowed = {"nitf:truncatedHeader"};
        else if (length < maskEnd) allowed = {"nitf:badMask"};
        else allowed = {"nitf:truncated"};
        ASSERT_TRUE(allowed.count(problem)) << "prefix of " << length << " bytes gave '" << problem << "'";
    }
    EXPECT_EQ(seen, (std::set<std::string>{"nitf:notNitf", "nitf:truncatedHeader", "nitf:badMask", "nitf:truncated"}));
}

struct Patch {
    uint64_t offset;
    std::string bytes;
};

struct CorruptionCase {
    const char* story;
    // Patches, given the layout of twoImageFile(); offsets of image fields
    // count from the first image subheader.
    std::function<std::vector<Patch>(const WrittenLayout&)> patches;
    const char* expected;
};

constexpr uint64_t kFl = 342, kHl = 354, kNumi = 360, kLish1 = 363, kLi1 = 369, kLish2 = 379, kLi2 = 385, kNumx = 398,
                   kUdhdl = 410;
// Offsets inside the first image subheader (1 band, no IGEOLO or comments).
constexpr uint64_t kNrows = 333, kNicom = 372, kNbands = 375, kNluts1 = 388, kUdidl = 429, kIxshdl = 434;

const Patch kUnknownFl{kFl, "999999999999"};

std::string digits(uint64_t v, size_t width)
{
    std::string s = std::to_string(v);
    return std::string(width - s.size(), '0') + s;
}

const CorruptionCase kCorruptions[] = {
    {"FHDR is not NITF or NSIF",
     [](auto&) {
         return std::vector<Patch>{{0, "NITX"}};
     },
     "nitf:notNitf"},
    {"FVER 01.10 is not a supported version",
     [](auto&) {
         return std::vector<Patch>{{4, "01.10"}};
     },
     "nitf:version"},
    {"text inside FL",
     [](auto&) {
         return std::vector<Patch>{{kFl, "0000000abcde"}};
     },
     "nitf:badField"},
    {"binary bytes inside FL",
     [](auto&) {
         return std::vector<Patch>{{kFl, std::string("\0\3\xE8", 3)}};
     },
     "nitf:badField"},
    {"FL one more than the segments add up to",
     [](const WrittenLayout& l) {
         return std::vector<Patch>{{kFl, digits(l.fileLength + 1, 12)}};
     },
     "nitf:lengthMismatch"},
    {"HL = 0",
     [](auto&) {
         return std::vector<Patch>{{kHl, "000000"}};
     },
     "nitf:lengthMismatch"},
    {"HL past the end of the file",
     [](auto&) {
         return std::vector<Patch>{{kHl, "999999"}};
     },
     "nitf:truncatedHeader"},
    {"HL one more than the header's fields",
     [](const WrittenLayout& l) {
         return std::vector<Patch>{{kHl, digits(l.headerLength + 1, 6)}};
     },
     "nitf:lengthMismatch"},
    {"a space inside HL",
     [](auto&) {
         return std::vector<Patch>{{kHl, "004 04"}};
     },
     "nitf:badField"},
    {"NUMI not a number",
     [](auto&) {
         return std::vector<Patch>{{kNumi, "0x2"}};
     },
     "nitf:badField"},
    {"a minus sign in LISH",
     [](auto&) {
         return std::vector<Patch>{{kLish1, "-00439"}};
     },
     "nitf:badField"},
    {"a minus sign in LI",
     [](auto&) {
         return std::vector<Patch>{{kLi1, "-000000001"}};
     },
     "nitf:badField"},
    {"LISH past the end of the file (FL unknown)",
     [](auto&) {
         return std::vector<Patch>{kUnknownFl, {kLish2, "999999"}};
     },
     "nitf:truncatedHeader"},
    {"LI of the first image past the end: the second subheader is outside the file",
     [](auto&) {
         return std::vector<Patch>{kUnknownFl, {kLi1, "0000999999"}};
     },
     "nitf:truncatedHeader"},
    {"LI of the last image one short of its mask table and blocks",
     [](const WrittenLayout& l) {
         const uint64_t li = l.fileLength - l.segmentDataOffsets[1];
         return std::vector<Patch>{kUnknownFl, {kLi2, digits(li - 1, 10)}};
     },
     "nitf:lengthMismatch"},
    {"LISH one short of the subheader's fields",
     [](auto&) {
         return std::vector<Patch>{kUnknownFl, {kLish1, "000438"}};
     },
     "nitf:lengthMismatch"},
    {"LISH one more than the fields, the extra byte not a space",
     [](auto&) {
         return std::vector<Patch>{kUnknownFl, {kLish1, "000440"}};
     },
     "nitf:lengthMismatch"},
    {"NUMX is reserved and must be 000",
     [](auto&) {
         return std::vector<Patch>{{kNumx, "001"}};
     },
     "nitf:badField"},
    {"UDHDL of 2 leaves no room for UDHOFL",
     [](auto&) {
         return std::vector<Patch>{{kUdhdl, "00002"}};
     },
     "nitf:badField"},
    {"UDHDL runs past HL",
     [](auto&) {
         return std::vector<Patch>{{kUdhdl, "00900"}};
     },
     "nitf:lengthMismatch"},
    {"subheader does not start with IM",
     [](const WrittenLayout& l) {
         return std::vector<Patch>{{l.subheaderOffsets[0], "XX"}};
     },
     "nitf:badField"},
    {"a space inside NROWS",
     [](const WrittenLayout& l) {
         return std::vector<Patch>{{l.subheaderOffsets[0] + kNrows, "0000 006"}};
     },
     "nitf:badField"},
    {"NICOM is a letter",
     [](const WrittenLayout& l) {
         return std::vector<Patch>{{l.subheaderOffsets[0] + kNicom, "x"}};
     },
     "nitf:badField"},
    {"NBANDS = 9: the band entries run past LISH",
     [](const WrittenLayout& l) {
         return std::vector<Patch>{{l.subheaderOffsets[0] + kNbands, "9"}};
     },
     "nitf:lengthMismatch"},
    {"NLUTS = 1 where there is no NELUT: the next fields are not a number",
     [](const WrittenLayout& l) {
         return std::vector<Patch>{{l.subheaderOffsets[0] + kNluts1, "1"}};
     },
     "nitf:badField"},
    {"UDIDL runs past LISH",
     [](const WrittenLayout& l) {
         return std::vector<Patch>{{l.subheaderOffsets[0] + kUdidl, "00100"}};
     },
     "nitf:lengthMismatch"},
    {"UDIDL of 1",
     [](const WrittenLayout& l) {
         return std::vector<Patch>{{l.subheaderOffsets[0] + kUdidl, "00001"}};
     },
     "nitf:badField"},
    {"IXSHDL is text",
     [](const WrittenLayout& l) {
         return std::vector<Patch>{{l.subheaderOffsets[0] + kIxshdl, "abcde"}};
     },
     "nitf:badField"},
};

TEST(MalformedHeader, CorruptedFieldsGiveTheirErrors)
{
    WrittenLayout layout;
    const std::vector<uint8_t> good = buildNitf(twoImageFile(), &layout);
    // The offsets above assume this layout: 363 + 2 x 16 + 15 + 3 x 5 + 23 + 5.
    ASSERT_EQ(layout.subheaderOffsets[0], 438u);
    ASSERT_EQ(layout.subheaderLengths[0], 439u);
    for (const CorruptionCase& c : kCorruptions) {
        std::vector<uint8_t> file = good;
        for (const Patch& p : c.patches(layout)) patch(file, p.offset, p.bytes);
        EXPECT_EQ(firstProblem(file), c.expected) << c.story;
    }
}

// The message names the field and quotes the offending bytes, so a person
// can find the fault with a hex viewer.
TEST(MalformedHeader, MessagesNameTheFieldAndValue)
{
    std::vector<uint8_t> file = buildNitf(twoImageFile());
    patch(file, kHl, "509 00");
    try {
        parseNitf(file);
        FAIL() << "expected nitf:badField";
    } catch (const Error& e) {
        EXPECT_EQ(e.identifier, "nitf:badField");
        const std::string message = e.what();
        EXPECT_NE(message.find("HL"), std::string::npos) << message;
        EXPECT_NE(message.find("'509 00'"), std::string::npos) << message;
        EXPECT_NE(message.find("354"), std::string::npos) << message;
    }
}

// Single-byte damage anywhere in the headers and the mask table: the
// reader either accepts the file or throws nitf::Error; nothing else.
TEST(MalformedHeader, SingleByteDamageNeverEscapesAsAnotherFailure)
{
    WrittenLayout layout;
    const std::vector<uint8_t> good = buildNitf(twoImageFile(), &layout);
    const uint64_t headersEnd = layout.blockOffsets[1];
    const uint8_t kValues[] = {0x00, ' ', '0', '9', 'A', 0xFF};
    size_t errors = 0;
    for (uint64_t at = 0; at < headersEnd; ++at)
        for (uint8_t v : kValues) {
            std::vector<uint8_t> file = good;
            file[at] = v;
            try {
                const NitfFile parsed = parseNitf(file);
                for (const ImageSegment& image : parsed.images) {
                    (void)requiredDataBytes(image);
                    (void)missingDataBytes(image, parsed.fileSize);
                }
            } catch (const Error&) {
                ++errors;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "byte " << at << " = " << int(v) << ": " << e.what();
            }
        }
    EXPECT_GT(errors, 0u);
}

}  // namespace
}  // namespace nitf::test
