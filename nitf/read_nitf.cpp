// nitf/read_nitf.cpp
//
// Walks a NITF file: the file header, then each image subheader located by
// adding up the declared lengths (64-bit sums), then the NM mask table, then
// the readability checks, then the other segments' subheaders. A subheader
// is read only after its whole length is known to lie inside the file; one
// that does not is listed as truncated and the segments before it keep their
// facts. Image data that runs past the end of the file is not a header
// error: checkDataPresent reports it when a read needs it.
#include <string>

#include "host/error_identifiers.h"

#include "nitf/byte_source.h"
#include "nitf/header.h"
#include "nitf/parse_internal.h"

namespace nitf {

namespace {

// An image whose subheader cannot be read: listed with its lengths and refused.
ImageSegment unreadableImage(int number, uint64_t offset, const detail::SegmentLengths& lengths, Refusal refusal)
{
    ImageSegment image;
    image.number = number;
    image.subheaderOffset = offset;
    image.subheaderLength = lengths.subheader;
    image.segmentDataOffset = offset + lengths.subheader;
    image.dataOffset = image.segmentDataOffset;
    image.dataLength = lengths.data;
    image.truncated = true;
    image.refusal = std::move(refusal);
    return image;
}

// Reads the subheaders of the segments after the images. Segments are
// located by the declared lengths alone, so one that is cut off or
// malformed does not move the others.
std::vector<OtherSegmentHeader> readOtherSegments(const ByteSource& source, const detail::ParsedFileHeader& parsed,
                                                  uint64_t offset)
{
    std::vector<OtherSegmentHeader> out;
    int counts[5] = {};
    const uint64_t size = source.size();
    for (const auto& [kind, lengths] : parsed.others) {
        OtherSegmentHeader s;
        s.kind = kind;
        s.number = ++counts[static_cast<int>(kind)];
        s.subheaderOffset = offset;
        s.subheaderLength = lengths.subheader;
        s.dataOffset = offset + lengths.subheader;
        s.dataLength = lengths.data;
        const uint64_t present = s.dataOffset < size ? size - s.dataOffset : 0;
        s.missingDataBytes = s.dataLength > present ? s.dataLength - present : 0;
        const std::string what = std::string(segmentKindName(kind)) + " subheader " + std::to_string(s.number);
        if (offset > size || lengths.subheader > size - offset) {
            s.problemIdentifier = error_id::nitfTruncatedHeader;
            s.problem = what + " (" + std::to_string(lengths.subheader) + " bytes from offset " +
                        std::to_string(offset) + ") runs past the end of the file, which is " + std::to_string(size) +
                        " bytes long";
        } else if (lengths.subheader == 0) {
            s.problemIdentifier = error_id::nitfBadField;
            s.problem = "the length of " + what + " is 0 in the file header";
        } else {
            detail::parseOtherSubheader(source.read(offset, lengths.subheader), parsed.version, s);
        }
        offset = s.dataOffset + s.dataLength;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

NitfFile parseNitf(const ByteSource& source)
{
    detail::ParsedFileHeader parsed = detail::parseFileHeader(source);
    NitfFile file;
    file.header = std::move(parsed.header);
    file.fileSize = source.size();

    uint64_t offset = file.header.headerLength;
    int number = 0;
    for (const detail::SegmentLengths& lengths : parsed.images) {
        ++number;
        const std::string n = std::to_string(number);
        if (offset > file.fileSize || lengths.subheader > file.fileSize - offset) {
            // Like a reader that lists what it finds: the images before stay readable.
            file.images.push_back(unreadableImage(
                number, offset, lengths,
                {error_id::nitfTruncatedHeader,
                 "image subheader " + n + " (LISH = " + std::to_string(lengths.subheader) + " from offset " +
                     std::to_string(offset) + ") runs past the end of the file, which is " +
                     std::to_string(file.fileSize) + " bytes long"}));
            offset += lengths.subheader + lengths.data;
            continue;
        }
        if (lengths.subheader == 0) {
            const Field* lish = findField(file.header.fields, "LISH" + n);
            file.images.push_back(unreadableImage(
                number, offset, lengths,
                {error_id::nitfBadField, "LISH" + n + " = 000000" +
                                             (lish ? " at offset " + std::to_string(lish->offset) : std::string()) +
                                             " of the file header: image subheader " + n + " cannot be empty"}));
            offset += lengths.data;
            continue;
        }
        const std::vector<uint8_t> bytes = source.read(offset, lengths.subheader);
        ImageSegment image;
        try {
            image = detail::parseImageSubheader(bytes, offset, number, parsed.version);
        } catch (const Error& e) {
            // A malformed subheader refuses its own image only; its lengths
            // still locate the segments after it.
            file.images.push_back(unreadableImage(number, offset, lengths, {e.identifier, e.what()}));
            offset += lengths.subheader + lengths.data;
            continue;
        }
        image.subheaderOffset = offset;
        image.subheaderLength = lengths.subheader;
        image.segmentDataOffset = offset + lengths.subheader;
        image.dataLength = lengths.data;

        Refusal refusal = detail::assessFormat(image, file.header.encryp);
        if (image.ic == "NM") {
            const Refusal maskProblem = detail::readMaskTable(source, image, refusal.identifier.empty());
            if (refusal.identifier.empty()) refusal = maskProblem;
        }
        image.dataOffset = image.segmentDataOffset + image.mask.imdatoff;
        if (refusal.identifier.empty()) refusal = detail::assessExtent(image);
        image.readable = refusal.identifier.empty();
        image.refusal = std::move(refusal);

        offset = image.segmentDataOffset + image.dataLength;
        file.images.push_back(std::move(image));
    }
    file.segments = readOtherSegments(source, parsed, offset);
    return file;
}

NitfFile parseNitf(std::span<const uint8_t> bytes) { return parseNitf(MemorySource(bytes)); }

NitfFile readNitf(const std::string& path) { return parseNitf(FileSource(path)); }

}  // namespace nitf
