// nitf/file_header.cpp
//
// Parses the file header of NITF 2.1, NSIF 1.0 and NITF 2.0 up to HL, with
// the table of segment lengths. HL is checked against the smallest possible
// header and against the file size before the header is read, and every
// field after it is read within HL, so a corrupt length can neither make the
// reader allocate more than the file holds nor read past what it declared.
// Relies on: nitf/field_reader.h, nitf/parse_internal.h, host/layout_contract.h.
#include <algorithm>
#include <string>

#include "host/layout_contract.h"
#include "nitf/field_reader.h"
#include "nitf/parse_internal.h"

namespace nitf::detail {

namespace {

// FHDR and FVER: 4 + 5 bytes. 2.0 spells them as one field, NITF02.00.
constexpr size_t kVersionFieldsLength = 9;
// Enough for every field up to HL, even with the 2.0 FSDEVT.
constexpr uint64_t kPrefixLength = 1024;
// NUMI, NUMS, NUMX, NUMT, NUMDES, NUMRES (3 each), UDHDL and XHDL (5 each).
constexpr uint64_t kEmptySegmentTableLength = 6 * 3 + 2 * 5;
constexpr uint64_t kUnknownFileLength = 999999999999ULL;

Version identifyVersion(const ByteSource& source, std::span<const uint8_t> prefix)
{
    const std::string_view head(reinterpret_cast<const char*>(prefix.data()),
                                std::min<size_t>(prefix.size(), kVersionFieldsLength));
    static const std::string_view kKnown[] = {"NITF02.10", "NSIF01.00", "NITF02.00"};
    for (size_t i = 0; i < 3; ++i)
        if (head == kKnown[i]) return static_cast<Version>(i);

    const std::string_view magic = head.substr(0, std::min<size_t>(head.size(), 4));
    const bool magicMatches = magic == std::string_view("NITF").substr(0, magic.size()) ||
                              magic == std::string_view("NSIF").substr(0, magic.size());
    if (!magicMatches || head.empty())
        throw Error("nitf:notNitf", head.empty() ? "the file is empty, not a NITF file"
                                                 : "FHDR " + quoteBytes(magic) +
                                                       " at offset 0 is neither 'NITF' nor 'NSIF': not a NITF file");
    if (head.size() < kVersionFieldsLength)
        throw Error("nitf:truncatedHeader", "the file is only " + std::to_string(source.size()) +
                                                " bytes long, too short for FHDR and FVER");
    throw Error("nitf:version", "FHDR/FVER " + quoteBytes(head) +
                                    " at offset 0: only NITF 02.10, NSIF 01.00 and NITF 02.00 are supported");
}

// Skips from FTITLE's end to FL: the security group, copy fields, ENCRYP,
// FBKGC and originator. Returns ENCRYP.
char skipToFileLength(FieldReader& r, Version version)
{
    if (version == Version::Nitf20) {
        r.skip(1, "FSCLAS");
        r.skip(40, "FSCODE");
        r.skip(40, "FSCTLH");
        r.skip(40, "FSREL");
        r.skip(20, "FSCAUT");
        r.skip(20, "FSCTLN");
        if (r.bytes(6, "FSDWNG") == "999998") r.skip(40, "FSDEVT");
    } else {
        r.skip(167, "the file security fields");
    }
    r.skip(5, "FSCOP");
    r.skip(5, "FSCPYS");
    const char encryp = r.letter("ENCRYP");
    if (version == Version::Nitf20) {
        r.skip(27, "ONAME");
    } else {
        r.skip(3, "FBKGC");
        r.skip(24, "ONAME");
    }
    r.skip(18, "OPHONE");
    return encryp;
}

// A count followed by `count` pairs of (subheader length, data length).
// Returns the sum of all lengths; image pairs are kept in `images`.
uint64_t readLengthTable(FieldReader& r, const char* countField, const char* subheaderField, size_t subheaderDigits,
                         const char* dataField, size_t dataDigits, unsigned& count,
                         std::vector<SegmentLengths>* images)
{
    count = static_cast<unsigned>(r.number(3, countField));
    uint64_t total = 0;
    for (unsigned i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        const uint64_t sub = r.number(subheaderDigits, std::string(subheaderField) + n);
        const uint64_t data = r.number(dataDigits, std::string(dataField) + n);
        if (images) images->push_back({sub, data});
        total += sub + data;  // at most 999 x (10^6 + 10^10): no overflow
    }
    return total;
}

}  // namespace

ParsedFileHeader parseFileHeader(const ByteSource& source)
{
    const uint64_t size = source.size();
    const std::vector<uint8_t> prefix = source.read(0, std::min(size, kPrefixLength));

    ParsedFileHeader out;
    out.version = identifyVersion(source, prefix);
    static const char* const kNames[] = {"NITF 2.1", "NSIF 1.0", "NITF 2.0"};
    out.header.version = kNames[static_cast<int>(out.version)];

    const std::string fileIs = "the file is only " + std::to_string(size) + " bytes long";
    FieldReader pre(prefix, 0, "the file", "nitf:truncatedHeader", fileIs);
    pre.skip(kVersionFieldsLength, "FHDR/FVER");
    pre.skip(2, "CLEVEL");
    pre.skip(4, "STYPE");
    pre.skip(10, "OSTAID");
    pre.skip(14, "FDT");
    out.header.ftitle = pre.text(80, "FTITLE");
    out.header.encryp = skipToFileLength(pre, out.version);

    const uint64_t flOffset = pre.filePosition();
    const uint64_t fl = pre.number(12, "FL");
    out.header.fileLength = fl;
    out.header.fileLengthUnknown = fl == kUnknownFileLength;

    const uint64_t hlOffset = pre.filePosition();
    const uint64_t hl = pre.number(6, "HL");
    out.header.headerLength = hl;
    const uint64_t numiOffset = pre.filePosition();
    const uint64_t smallest = numiOffset + kEmptySegmentTableLength;
    if (hl < smallest)
        throw Error("nitf:lengthMismatch", "HL = " + std::to_string(hl) + " at offset " + std::to_string(hlOffset) +
                                               " is less than the " + std::to_string(smallest) +
                                               " bytes of the smallest file header");
    if (hl > size)
        throw Error("nitf:truncatedHeader", "HL = " + std::to_string(hl) + " at offset " + std::to_string(hlOffset) +
                                                " runs past the end of the file: " + fileIs);

    const std::vector<uint8_t> headerBytes = source.read(0, hl);
    FieldReader r(headerBytes, 0, "the file header", "nitf:lengthMismatch",
                  "HL = " + std::to_string(hl) + " is too short for the fields the header declares");
    r.skip(numiOffset, "the fields before NUMI");

    unsigned count = 0;
    uint64_t segmentBytes = readLengthTable(r, "NUMI", "LISH", 6, "LI", 10, count, &out.images);
    out.otherSegmentBytes += readLengthTable(r, "NUMS", "LSSH", 4, "LS", 6, out.header.graphicSegments, nullptr);
    if (out.version == Version::Nitf20) {
        out.otherSegmentBytes += readLengthTable(r, "NUML", "LLSH", 4, "LL", 3, out.header.labelSegments, nullptr);
    } else {
        const uint64_t at = r.filePosition();
        const std::string_view numx = r.bytes(3, "NUMX");
        uint64_t reserved = 0;
        if (!parseDecimalField(numx, reserved) || reserved != 0)
            r.raiseBadField("NUMX", at, numx, "must be 000 (the field is reserved)");
    }
    out.otherSegmentBytes += readLengthTable(r, "NUMT", "LTSH", 4, "LT", 5, out.header.textSegments, nullptr);
    out.otherSegmentBytes += readLengthTable(r, "NUMDES", "LDSH", 4, "LD", 9, out.header.desSegments, nullptr);
    out.otherSegmentBytes += readLengthTable(r, "NUMRES", "LRESH", 4, "LRE", 7, out.header.resSegments, nullptr);
    out.header.udhd = r.treArea("UDHDL", "UDHOFL", "UDHD");
    out.header.xhd = r.treArea("XHDL", "XHDLOFL", "XHD");

    if (r.remaining() != 0)
        throw Error("nitf:lengthMismatch", "the file header fields end at offset " + std::to_string(r.position()) +
                                               " but HL = " + std::to_string(hl));

    segmentBytes += out.otherSegmentBytes;
    const uint64_t declared = hl + segmentBytes;
    if (!out.header.fileLengthUnknown && declared != fl)
        throw Error("nitf:lengthMismatch", "FL = " + std::to_string(fl) + " at offset " + std::to_string(flOffset) +
                                               " but HL and the segment lengths add up to " +
                                               std::to_string(declared) + " bytes");
    return out;
}

}  // namespace nitf::detail
