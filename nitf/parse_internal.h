// nitf/parse_internal.h
//
// The stages of reading a NITF file, shared by the files of nitf/ and not
// part of the public interface: the file header with its segment length
// table, one image subheader, the NM mask table, and the readability checks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nitf/byte_source.h"
#include "nitf/header.h"

namespace nitf {
class FieldReader;
}

namespace nitf::detail {

enum class Version { Nitf21, Nsif10, Nitf20 };

struct SegmentLengths {
    uint64_t subheader = 0;  // LISH
    uint64_t data = 0;       // LI
};

struct ParsedFileHeader {
    FileHeader header;
    Version version = Version::Nitf21;
    std::vector<SegmentLengths> images;
    uint64_t otherSegmentBytes = 0;  // graphics, labels, text, DES and RES, subheaders and data
    // The other segments' lengths in file order, each with its kind.
    std::vector<std::pair<SegmentKind, SegmentLengths>> others;
};

// The security group of a segment header whose fields are named
// prefix + "CLAS", prefix + "CLSY", ...; the fields are recorded.
Security readSecurity(nitf::FieldReader& r, const std::string& prefix, Version version);

// Parses the subheader of one graphic, label, text, DES or RES segment from
// its LISH-like bytes; sets the fields of `s`. Never throws: a subheader
// that does not parse is left with parsed = false and the problem.
void parseOtherSubheader(std::span<const uint8_t> bytes, Version version, OtherSegmentHeader& s);

ParsedFileHeader parseFileHeader(const ByteSource& source);

// Parses the LISH bytes of image subheader `number` (1-based), which the
// caller has read from `offset`. The result's lengths and offsets are filled
// in by the caller.
ImageSegment parseImageSubheader(std::span<const uint8_t> bytes, uint64_t offset, int number, Version version);

// Reads the mask table of an NM image from the segment's data start and sets
// image.mask. When `checkRecords` is set the block records are scanned for
// omitted and displaced blocks (this needs a valid block geometry). Returns
// a refusal when the table is malformed or cut off by the end of the file.
Refusal readMaskTable(const ByteSource& source, ImageSegment& image, bool checkRecords);

// Checks of the subheader fields alone: encryption, compression, pixel type,
// bit depth, band count, interleave mode, block grid, module limits.
Refusal assessFormat(const ImageSegment& image, char fileEncryp);
// Checks that need the data offset: LI against the blocks, 32-bit offsets.
Refusal assessExtent(const ImageSegment& image);

// The interleave letter the module is given (see layoutFor).
char moduleMode(const ImageSegment& image);

}  // namespace nitf::detail
