// nitf/file_header.cpp
//
// Parses the file header of NITF 2.1, NSIF 1.0 and NITF 2.0 up to HL, with
// the table of segment lengths. HL is checked against the smallest possible
// header and against the file size before the header is read, and every
// field after it is read within HL, so a corrupt length can neither make the
// reader allocate more than the file holds nor read past what it declared.
#include <algorithm>

#include <string>
#include "host/error_identifiers.h"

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
// Twelve nines, the largest value the 12-digit FL can hold. It switches off the comparison of FL
// with the summed lengths at the end of parseFileHeader.
constexpr uint64_t kUnknownFileLength = 999999999999ULL;

Version identifyVersion(const ByteSource& source, std::span<const uint8_t> prefix)
{
    const std::string_view head(reinterpret_cast<const char*>(prefix.data()),
                                std::min<size_t>(prefix.size(), kVersionFieldsLength));
    // The index of the match is cast straight to Version and later picks the display name from
    // kNames, so this table, kNames and the enumerators must keep the same order.
    static const std::string_view kKnown[] = {"NITF02.10", "NSIF01.00", "NITF02.00"};
    for (size_t i = 0; i < 3; ++i)
        if (head == kKnown[i]) return static_cast<Version>(i);

    // The magic is compared only as far as the file reaches. A two-byte file holding "NI"
    // therefore counts as a match and is reported as truncated below, while "XY" is reported as
    // not NITF. An empty head would match trivially, which is why it is tested separately.
    const std::string_view magic = head.substr(0, std::min<size_t>(head.size(), 4));
    const bool magicMatches = magic == std::string_view("NITF").substr(0, magic.size()) ||
                              magic == std::string_view("NSIF").substr(0, magic.size());
    if (!magicMatches || head.empty())
        throw Error(error_id::nitfNotNitf,
                    head.empty()
                        ? "the file is empty, not a NITF file"
                        : "FHDR " + quoteBytes(magic) + " at offset 0 is neither 'NITF' nor 'NSIF': not a NITF file");
    if (head.size() < kVersionFieldsLength)
        throw Error(error_id::nitfTruncatedHeader,
                    "the file is only " + std::to_string(source.size()) + " bytes long, too short for FHDR and FVER");
    throw Error(error_id::nitfVersion, "FHDR/FVER " + quoteBytes(head) +
                                           " at offset 0: only NITF 02.10, NSIF 01.00 and NITF 02.00 are supported");
}

// Reads from FTITLE's end to FL: the security group, copy fields, ENCRYP,
// FBKGC and originator. Returns ENCRYP.
char readToFileLength(FieldReader& r, Version version, FileHeader& header)
{
    // These fields are consumed in file order, and each read moves the reader on, so none may be
    // dropped even where its value is not kept: FL would then be read from the wrong place. The
    // unused ones still reach the recorded field list.
    header.security = readSecurity(r, "FS", version);
    r.text(5, "FSCOP");
    r.text(5, "FSCPYS");
    const char encryp = r.letter("ENCRYP");
    // Both branches consume 27 bytes. Outside 2.0 the first three of them are the background
    // colour and ONAME keeps 24, so OPHONE follows at the same distance in each version.
    if (version == Version::Nitf20) {
        r.text(27, "ONAME");
    } else {
        // The colour is three raw bytes, not digits, so it is taken with field() rather than
        // number(). The casts keep values above 127 from turning negative where char is signed.
        const std::string_view rgb = r.field(3, "FBKGC");
        header.background = {true, static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]),
                             static_cast<uint8_t>(rgb[2])};
        r.text(24, "ONAME");
    }
    r.text(18, "OPHONE");
    return encryp;
}

// A count followed by `count` pairs of (subheader length, data length).
// Returns the sum of all lengths; image pairs are kept in `images`.
uint64_t readLengthTable(FieldReader& r, const char* countField, const char* subheaderField, size_t subheaderDigits,
                         const char* dataField, size_t dataDigits, unsigned& count, std::vector<SegmentLengths>* images,
                         ParsedFileHeader* others = nullptr, SegmentKind kind = SegmentKind::Graphic)
{
    // Three digits limit the count to 999, which bounds the loop and the overflow argument below.
    // The count is also the caller's output, usually a member of the header itself.
    count = static_cast<unsigned>(r.number(3, countField));
    uint64_t total = 0;
    for (unsigned i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        const uint64_t sub = r.number(subheaderDigits, std::string(subheaderField) + n);
        const uint64_t data = r.number(dataDigits, std::string(dataField) + n);
        if (images) images->push_back({sub, data});
        if (others) others->others.push_back({kind, {sub, data}});
        total += sub + data;  // at most 999 x (10^6 + 10^10): no overflow
    }
    return total;
}

}  // namespace

ParsedFileHeader parseFileHeader(const ByteSource& source)
{
    // The header is read in two passes. A bounded prefix yields the version and the fields up to
    // HL; once HL has been checked, exactly HL bytes are read and the rest is parsed from those.
    const uint64_t size = source.size();
    const std::vector<uint8_t> prefix = source.read(0, std::min(size, kPrefixLength));

    ParsedFileHeader out;
    out.version = identifyVersion(source, prefix);
    static const char* const kNames[] = {"NITF 2.1", "NSIF 1.0", "NITF 2.0"};
    out.header.version = kNames[static_cast<int>(out.version)];

    const std::string fileIs = "the file is only " + std::to_string(size) + " bytes long";
    // The prefix is shorter than kPrefixLength only when the file is, so an overrun here is
    // reported as a truncated file. The second reader is bounded by HL instead, so its overruns
    // are reported as a length mismatch.
    FieldReader pre(prefix, 0, "the file", error_id::nitfTruncatedHeader, fileIs);
    pre.recordInto(&out.header.fields);
    if (out.version == Version::Nitf20) {
        pre.field(kVersionFieldsLength, "FHDR");
    } else {
        pre.field(4, "FHDR");
        pre.field(5, "FVER");
    }
    pre.field(2, "CLEVEL");
    pre.text(4, "STYPE");
    pre.text(10, "OSTAID");
    out.header.fdt = decodeDate(pre.field(14, "FDT"), out.version == Version::Nitf20);
    out.header.ftitle = pre.text(80, "FTITLE");
    out.header.encryp = readToFileLength(pre, out.version, out.header);

    const uint64_t flOffset = pre.filePosition();
    const uint64_t fl = pre.number(12, "FL");
    out.header.fileLength = fl;
    out.header.fileLengthUnknown = fl == kUnknownFileLength;

    const uint64_t hlOffset = pre.filePosition();
    const uint64_t hl = pre.number(6, "HL");
    out.header.headerLength = hl;
    const uint64_t numiOffset = pre.filePosition();
    // With NUMI at offset 360, for example, the six empty counts and two empty TRE lengths add 28
    // bytes, so any HL below 388 is rejected. This also guarantees that the later skip to NUMI
    // stays inside the header.
    const uint64_t smallest = numiOffset + kEmptySegmentTableLength;
    if (hl < smallest)
        throw Error(error_id::nitfLengthMismatch, "HL = " + std::to_string(hl) + " at offset " +
                                                      std::to_string(hlOffset) + " is less than the " +
                                                      std::to_string(smallest) + " bytes of the smallest file header");
    // Must precede the second read, which asks for HL bytes.
    if (hl > size)
        throw Error(error_id::nitfTruncatedHeader, "HL = " + std::to_string(hl) + " at offset " +
                                                       std::to_string(hlOffset) +
                                                       " runs past the end of the file: " + fileIs);

    // Read again from offset 0 rather than from NUMI, so that positions in this reader are file
    // offsets as well and can go into messages unchanged.
    const std::vector<uint8_t> headerBytes = source.read(0, hl);
    FieldReader r(headerBytes, 0, "the file header", error_id::nitfLengthMismatch,
                  "HL = " + std::to_string(hl) + " is too short for the fields the header declares");
    // The first reader has already recorded these fields. Skipping them lets the same list
    // continue at NUMI without duplicates.
    r.skip(numiOffset, "the fields before NUMI");
    r.recordInto(&out.header.fields);

    // Only receives NUMI and is not used afterwards, as the size of out.images carries the same
    // number.
    unsigned count = 0;
    uint64_t segmentBytes = readLengthTable(r, "NUMI", "LISH", 6, "LI", 10, count, &out.images);
    out.otherSegmentBytes +=
        readLengthTable(r, "NUMS", "LSSH", 4, "LS", 6, out.header.graphicSegments, nullptr, &out, SegmentKind::Graphic);
    // The slot after the graphic table depends on the version: 2.0 has a label table here, the
    // others a bare three-digit reserved field with no lengths after it.
    if (out.version == Version::Nitf20) {
        out.otherSegmentBytes +=
            readLengthTable(r, "NUML", "LLSH", 4, "LL", 3, out.header.labelSegments, nullptr, &out, SegmentKind::Label);
    } else {
        const uint64_t at = r.filePosition();
        const std::string_view numx = r.field(3, "NUMX");
        uint64_t reserved = 0;
        // Text that is not a number and a number other than zero are both refused: 000 passes, 001
        // and 0A0 do not. A non-zero count cannot be skipped over, since no entry layout is
        // defined for it here.
        if (!parseDecimalField(numx, reserved) || reserved != 0)
            r.raiseBadField("NUMX", at, numx, "must be 000 (the field is reserved)");
    }
    out.otherSegmentBytes +=
        readLengthTable(r, "NUMT", "LTSH", 4, "LT", 5, out.header.textSegments, nullptr, &out, SegmentKind::Text);
    out.otherSegmentBytes +=
        readLengthTable(r, "NUMDES", "LDSH", 4, "LD", 9, out.header.desSegments, nullptr, &out, SegmentKind::Des);
    out.otherSegmentBytes +=
        readLengthTable(r, "NUMRES", "LRESH", 4, "LRE", 7, out.header.resSegments, nullptr, &out, SegmentKind::Res);
    out.header.udhd = r.treArea("UDHDL", "UDHOFL", "UDHD", &out.header.udhdOffset);
    out.header.xhd = r.treArea("XHDL", "XHDLOFL", "XHD", &out.header.xhdOffset);
    out.header.tres = parseTres(out.header.udhd, "UDHD", out.header.udhdOffset);
    // Appended after the UDHD entries, so the combined list keeps the order of the two areas in
    // the file.
    for (Tre& t : parseTres(out.header.xhd, "XHD", out.header.xhdOffset)) out.header.tres.push_back(std::move(t));

    // HL has to match the fields exactly. Unlike an image subheader, the file header may not end
    // in padding spaces.
    if (r.remaining() != 0)
        throw Error(error_id::nitfLengthMismatch, "the file header fields end at offset " +
                                                      std::to_string(r.position()) + " but HL = " + std::to_string(hl));

    segmentBytes += out.otherSegmentBytes;
    // HL of 404 with one image of 439 + 1000 bytes must give FL = 1843. The actual file size plays
    // no part in this comparison, so a file cut short after its header still parses here, and
    // missing pixel data is left to checkDataPresent.
    const uint64_t declared = hl + segmentBytes;
    if (!out.header.fileLengthUnknown && declared != fl)
        throw Error(error_id::nitfLengthMismatch,
                    "FL = " + std::to_string(fl) + " at offset " + std::to_string(flOffset) +
                        " but HL and the segment lengths add up to " + std::to_string(declared) + " bytes");
    return out;
}

}  // namespace nitf::detail
