// nitf/read_nitf.cpp
//
// Walks a NITF file: the file header, then each image subheader located by
// adding up the declared lengths (64-bit sums), then the NM mask table, then
// the readability checks. A subheader is read only after its whole LISH range
// is known to lie inside the file. Image data that runs past the end of the
// file is not a header error: checkDataPresent reports it when a read needs it.
// Relies on: nitf/parse_internal.h, nitf/byte_source.h.
#include <string>

#include "nitf/byte_source.h"
#include "nitf/header.h"
#include "nitf/parse_internal.h"

namespace nitf {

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
        if (offset > file.fileSize || lengths.subheader > file.fileSize - offset)
            throw Error("nitf:truncatedHeader",
                        "image subheader " + std::to_string(number) + " (LISH = " + std::to_string(lengths.subheader) +
                            " from offset " + std::to_string(offset) + ") runs past the end of the file, which is " +
                            std::to_string(file.fileSize) + " bytes long");
        const std::vector<uint8_t> bytes = source.read(offset, lengths.subheader);
        ImageSegment image = detail::parseImageSubheader(bytes, offset, number, parsed.version);
        image.subheaderOffset = offset;
        image.subheaderLength = lengths.subheader;
        image.segmentDataOffset = offset + lengths.subheader;
        image.dataLength = lengths.data;

        Refusal refusal = detail::assessFormat(image, file.header.encryp);
        if (image.ic == "NM") {
            const Refusal maskProblem = detail::readMaskTable(source, image, refusal.identifier.empty());
            if (refusal.identifier.empty()) refusal = maskProblem;
            if (refusal.identifier.empty()) refusal = detail::assessMask(image);
        }
        image.dataOffset = image.segmentDataOffset + image.mask.imdatoff;
        if (refusal.identifier.empty()) refusal = detail::assessExtent(image);
        image.readable = refusal.identifier.empty();
        image.refusal = std::move(refusal);

        offset = image.segmentDataOffset + image.dataLength;
        file.images.push_back(std::move(image));
    }
    return file;
}

NitfFile parseNitf(std::span<const uint8_t> bytes) { return parseNitf(MemorySource(bytes)); }

NitfFile readNitf(const std::string& path) { return parseNitf(FileSource(path)); }

}  // namespace nitf
