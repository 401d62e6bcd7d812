// nitf/mask_table.cpp
//
// Reads the NM mask table at the start of an image segment's data: the
// 10-byte fixed part, the pad pixel code, and (when BMRLNTH is 4) the block
// records, which are scanned in bounded chunks so that a table of millions
// of records costs no more memory than a few kilobytes. The records are
// checked against the file size before any is read. Omitted blocks and
// blocks recorded out of file order are described here and read in runs by
// the embedding layer (embed/block_runs.h); only a record that points
// outside the image data is refused.
#include <algorithm>

#include <string>
#include "host/error_identifiers.h"

#include "host/layout_contract.h"
#include "nitf/parse_internal.h"

using namespace layout_contract;

namespace nitf::detail {

namespace {

constexpr uint64_t kFixedPartLength = 4 + 2 + 2 + 2;  // IMDATOFF, BMRLNTH, TMRLNTH, TPXCDLNTH
constexpr uint64_t kRecordsPerChunk = 16384;
constexpr uint32_t kOmittedBlock = 0xFFFFFFFF;

uint64_t bigEndian(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

Refusal badMask(const ImageSegment& image, const std::string& why)
{
    return {error_id::nitfBadMask, "image " + std::to_string(image.number) + ": the NM mask table at offset " +
                                       std::to_string(image.segmentDataOffset) + " " + why};
}

// Bytes one block record stands for: a whole block in IMODE B, P and R, one
// band-block in IMODE S, whose records are band-major like its blocks.
uint64_t recordUnitBytes(const ImageSegment& image)
{
    const uint64_t bandBlock = bandBlockBytes(image);
    return image.imode == 'S' ? bandBlock : sizeProduct(bandBlock, image.bands);
}

}  // namespace

Refusal readMaskTable(const ByteSource& source, ImageSegment& image, bool checkRecords)
{
    MaskTable& mask = image.mask;
    mask.present = true;
    const uint64_t start = image.segmentDataOffset;
    const uint64_t size = source.size();
    const uint64_t available = start < size ? size - start : 0;
    const uint64_t inSegment = std::min(available, image.dataLength);
    if (inSegment < kFixedPartLength)
        return badMask(image, "needs " + std::to_string(kFixedPartLength) + " bytes, but only " +
                                  std::to_string(inSegment) + " are in the segment and the file");

    const std::vector<uint8_t> fixed = source.read(start, kFixedPartLength);
    mask.imdatoff = static_cast<uint32_t>(bigEndian(&fixed[0], 4));
    mask.bmrlnth = static_cast<unsigned>(bigEndian(&fixed[4], 2));
    mask.tmrlnth = static_cast<unsigned>(bigEndian(&fixed[6], 2));
    mask.tpxcdlnth = static_cast<unsigned>(bigEndian(&fixed[8], 2));
    if (mask.bmrlnth != 0 && mask.bmrlnth != 4)
        return badMask(image, "has BMRLNTH = " + std::to_string(mask.bmrlnth) + " (must be 0 or 4)");
    if (mask.tmrlnth != 0 && mask.tmrlnth != 4)
        return badMask(image, "has TMRLNTH = " + std::to_string(mask.tmrlnth) + " (must be 0 or 4)");

    const uint64_t padCodeBytes = packedBytes(mask.tpxcdlnth);
    const uint64_t perBand = sizeProduct(image.nbpr, image.nbpc);
    mask.recordCount = image.imode == 'S' ? sizeProduct(perBand, image.bands) : perBand;
    const uint64_t recordBytes = sizeProduct(mask.recordCount, 4);
    const uint64_t tableLength = sizeSum(sizeSum(kFixedPartLength + padCodeBytes, mask.bmrlnth ? recordBytes : 0),
                                         mask.tmrlnth ? recordBytes : 0);
    if (mask.imdatoff < tableLength)
        return badMask(image, "has IMDATOFF = " + std::to_string(mask.imdatoff) + ", less than the " +
                                  std::to_string(tableLength) + " bytes its fields and " +
                                  std::to_string(mask.recordCount) + " records per mask take");
    if (mask.imdatoff > image.dataLength)
        return badMask(image, "has IMDATOFF = " + std::to_string(mask.imdatoff) +
                                  ", past the segment's LI = " + std::to_string(image.dataLength));
    if (tableLength > available)
        return badMask(image, "needs " + std::to_string(tableLength) + " bytes, but the file ends " +
                                  std::to_string(available) + " bytes after its start");

    if (padCodeBytes > 0 && padCodeBytes <= 8)
        mask.padCode = bigEndian(source.read(start + kFixedPartLength, padCodeBytes).data(), padCodeBytes);

    if (mask.bmrlnth == 0 || !checkRecords) return {};

    // Blocks may be recorded anywhere in the image data, in any order, or
    // omitted (read as the pad value); a record whose unit would reach past
    // the segment's image data is refused here, before any pixel is read.
    const uint64_t unit = recordUnitBytes(image);
    const uint64_t imageData = image.dataLength - mask.imdatoff;
    uint64_t recordsStart = start + kFixedPartLength + padCodeBytes;
    for (uint64_t first = 0; first < mask.recordCount; first += kRecordsPerChunk) {
        const uint64_t n = std::min(kRecordsPerChunk, mask.recordCount - first);
        const std::vector<uint8_t> chunk = source.read(recordsStart + first * 4, n * 4);
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t record = bigEndian(&chunk[i * 4], 4);
            if (record == kOmittedBlock) {
                ++mask.omittedBlocks;
                continue;
            }
            // A block at its sequential offset that the segment cuts short
            // is the length check's to report (nitf:lengthMismatch).
            const uint64_t end = sizeSum(record, unit);
            const bool displaced = record != sizeProduct(first + i, unit);
            if (displaced && end > imageData)
                return badMask(image, "records block " + std::to_string(first + i) + " at offset " +
                                          std::to_string(record) + ", but its " + std::to_string(unit) +
                                          " bytes end past the segment's " + std::to_string(imageData) +
                                          " bytes of image data");
            if (displaced) ++mask.displacedBlocks;
            mask.recordedExtent = std::max(mask.recordedExtent, end);
        }
    }
    return {};
}

}  // namespace nitf::detail

namespace nitf {

bool readsInBlockRuns(const ImageSegment& image)
{
    return image.mask.present && image.mask.bmrlnth != 0 &&
           (image.mask.omittedBlocks > 0 || image.mask.displacedBlocks > 0);
}

uint64_t recordedBlockBytes(const ImageSegment& image) { return detail::recordUnitBytes(image); }

}  // namespace nitf
