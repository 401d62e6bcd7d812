// tests/nitf/segments_test.cpp
//
// Graphic, text, DES and reserved segments: their subheader fields and
// data offsets, the XML data content DES's user fields, and subheaders that
// are malformed or cut by the end of the file, which fail only their own
// record. The subheaders are written verbatim, field by field, here.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

namespace nitf::test {
namespace {

// The text must not be longer than the width, because the unsigned subtraction would wrap around
// to a huge count.
std::string pad(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

// The 2.1 security group after the classification letter: 166 blank bytes.
const std::string kBlankSecurity(166, ' ');

// The date goes in unpadded, so it takes 14 characters to keep the later fields in their columns.
// The subheader is then 2 + 7 + 3 + 14 + 80 + 1 + 166 + 1 + 3 + 5 = 282 bytes long.
std::string textSubheader(const std::string& id, const std::string& date, const std::string& title)
{
    return "TE" + pad(id, 7) + "000" + date + pad(title, 80) + "U" + kBlankSecurity + "0" + "STA" + "00000";
}

// The length of the user fields is written as four digits filled with zeros, so 283 becomes 0283.
// That limits userFields to 9999 bytes.
std::string desSubheader(const std::string& id, const std::string& userFields)
{
    std::string length = std::to_string(userFields.size());
    return "DE" + pad(id, 25) + "01" + "U" + kBlankSecurity + std::string(4 - length.size(), '0') + length + userFields;
}

std::string graphicSubheader()
{
    return "SY" + pad("G1", 10) + pad("A GRAPHIC", 20) + "S" + kBlankSecurity + "0" + "C" + std::string(13, '0') +
           "001" + "000" + "0000000000" + "0000000000" + "C" + "0001000010" + "00" + "00000";
}

// Finds the first occurrence, so each data text has to be unique in the file. A text that is not
// found gives the file size, which then fails the offset comparison.
uint64_t offsetOf(const std::vector<uint8_t>& file, const std::string& text)
{
    const auto it = std::search(file.begin(), file.end(), text.begin(), text.end());
    return static_cast<uint64_t>(it - file.begin());
}

TEST(OtherSegments, SubheaderFieldsAndDataOffsets)
{
    FileToWrite f;
    f.images.push_back(patternImage(2, 2, 1, 8, 'B', 0, 0));
    f.graphics.push_back({graphicSubheader(), "CGM-DATA"});
    f.texts.push_back({textSubheader("TXT01", "20240315123000", "A TITLE"), "hello, text"});
    // Swaps the two-letter marker for XX and also leaves the date empty, which moves the later
    // fields up by 14 characters.
    f.texts.push_back({"XX" + textSubheader("TXT02", "", "").substr(2), "second text"});
    // The date keeps its 14 characters, so only its decoding fails. The record itself still parses
    // and keeps the raw text.
    f.texts.push_back({textSubheader("TXT03", "2024031512300x", ""), "third text"});
    const std::string xmlUser = "99999" + pad("XML", 8) + pad("2024-03-15T12:30:00", 20) + pad("urn:x", 40) +
                                pad("SICD", 60) + pad("1.0", 10) + pad("2011-09-28", 20) + pad("urn:ns", 120);
    ASSERT_EQ(xmlUser.size(), 283u);
    f.des.push_back({desSubheader("XML_DATA_CONTENT", xmlUser), "<xml/>"});
    f.des.push_back({desSubheader("OTHER_DES", "abc"), std::string("\x00\x01", 2)});
    const std::vector<uint8_t> bytes = buildNitf(f);
    const NitfFile file = parseNitf(bytes);
    // The list holds the graphic first, then the three texts, then the two DES, and the indexes
    // below rely on that order.
    ASSERT_EQ(file.segments.size(), 6u);

    const OtherSegmentHeader& g = file.segments[0];
    EXPECT_EQ(g.kind, SegmentKind::Graphic);
    EXPECT_TRUE(g.parsed) << g.problem;
    EXPECT_EQ(g.id, "G1");
    EXPECT_EQ(g.title, "A GRAPHIC");
    EXPECT_EQ(g.security.classificationName, "SECRET");
    EXPECT_EQ(g.format, "C");
    EXPECT_EQ(g.dataOffset, offsetOf(bytes, "CGM-DATA"));

    const OtherSegmentHeader& t = file.segments[1];
    EXPECT_TRUE(t.parsed) << t.problem;
    EXPECT_EQ(t.number, 1);
    EXPECT_EQ(t.id, "TXT01");
    EXPECT_EQ(t.title, "A TITLE");
    EXPECT_EQ(t.date.iso, "2024-03-15T12:30:00Z");
    EXPECT_EQ(t.format, "STA");
    EXPECT_EQ(findField(t.fields, "TXTFMT")->value, "STA");
    EXPECT_EQ(t.dataOffset, offsetOf(bytes, "hello, text"));
    EXPECT_EQ(t.dataLength, 11u);

    // A malformed subheader fails its own record only; the segments after it are still located.
    const OtherSegmentHeader& bad = file.segments[2];
    EXPECT_FALSE(bad.parsed);
    EXPECT_EQ(bad.problemIdentifier, "nitf:badField");
    EXPECT_NE(bad.problem.find("TE"), std::string::npos);
    EXPECT_EQ(bad.dataOffset, offsetOf(bytes, "second text"));
    EXPECT_TRUE(file.segments[3].parsed);
    EXPECT_FALSE(file.segments[3].date.decoded);
    EXPECT_EQ(file.segments[3].date.raw, "2024031512300x");

    const OtherSegmentHeader& xml = file.segments[4];
    EXPECT_EQ(xml.kind, SegmentKind::Des);
    EXPECT_TRUE(xml.parsed) << xml.problem;
    EXPECT_EQ(xml.id, "XML_DATA_CONTENT");
    EXPECT_EQ(xml.version, "01");
    ASSERT_EQ(xml.userFields.size(), 8u);
    EXPECT_EQ(xml.userFields[1].name, "DESSHFT");
    EXPECT_EQ(xml.userFields[1].value, "XML");
    EXPECT_EQ(xml.userFields[7].value, "urn:ns");
    EXPECT_EQ(xml.dataOffset, offsetOf(bytes, "<xml/>"));
    // Without the XML layout the user fields are kept as raw text and not split into named fields.
    EXPECT_EQ(file.segments[5].userFieldsRaw, "abc");
    EXPECT_TRUE(file.segments[5].userFields.empty());
    // The last segment must end exactly at the end of the file, which ties together the lengths of
    // everything before it.
    EXPECT_EQ(file.segments[5].dataOffset + file.segments[5].dataLength, bytes.size());
    EXPECT_EQ(file.segments[5].missingDataBytes, 0u);
    EXPECT_TRUE(file.images[0].readable);
}

TEST(OtherSegments, CutByTheEndOfTheFile)
{
    FileToWrite f;
    f.images.push_back(patternImage(2, 2, 1, 8, 'B', 0, 0));
    f.texts.push_back({textSubheader("T1", "20240315123000", ""), "0123456789"});
    f.des.push_back({desSubheader("D1", ""), "des data"});
    const std::vector<uint8_t> bytes = buildNitf(f);
    const uint64_t textData = offsetOf(bytes, "0123456789");
    // The first cut falls inside the text subheader, the second leaves 4 of the 10 text bytes, and
    // the third takes 3 bytes from the DES data at the end.
    for (uint64_t cut : {textData - 10, textData + 4, static_cast<uint64_t>(bytes.size()) - 3}) {
        SCOPED_TRACE(cut);
        const NitfFile file = parseNitf(std::span(bytes.data(), cut));
        ASSERT_EQ(file.segments.size(), 2u);
        const OtherSegmentHeader& text = file.segments[0];
        const OtherSegmentHeader& des = file.segments[1];
        EXPECT_EQ(text.parsed, cut >= textData);
        if (!text.parsed) {
            EXPECT_EQ(text.problemIdentifier, "nitf:truncatedHeader");
        }
        // For the three cuts this gives min(10, 20) = 10, then 6, then 0. The first test keeps the
        // unsigned subtraction from wrapping when the cut lies beyond the text.
        EXPECT_EQ(text.missingDataBytes, cut >= textData + 10 ? 0 : std::min<uint64_t>(10, textData + 10 - cut));
        EXPECT_EQ(des.parsed, cut == bytes.size() - 3);
        if (des.parsed) {
            EXPECT_EQ(des.missingDataBytes, 3u);
        }
        EXPECT_TRUE(file.images[0].readable);
    }
}

}  // namespace
}  // namespace nitf::test
