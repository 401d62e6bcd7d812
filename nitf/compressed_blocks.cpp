// nitf/compressed_blocks.cpp
//
// See compressed_blocks.h. The marker walk reads the segment in bounded
// chunks (never the whole image data at once) and parses marker segments by
// their lengths, so bytes inside a table are never taken for a marker; in
// entropy-coded data a 0xFF is a marker only when followed by neither 0x00
// (a stuffed byte) nor a restart marker.
#include "nitf/compressed_blocks.h"

#include <algorithm>
#include <string>

#include "host/error_identifiers.h"
#include "host/layout_contract.h"

namespace nitf {

using namespace layout_contract;

namespace {

constexpr uint64_t kChunkBytes = uint64_t(1) << 20;
constexpr uint32_t kOmittedBlock = 0xFFFFFFFF;
constexpr int kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA;

// Bytes [begin, end) of a source, read one chunk at a time.
class Cursor {
public:
    Cursor(const ByteSource& source, uint64_t end) : source_(source), end_(end) {}
    uint64_t end() const { return end_; }
    // The byte at `pos`, or -1 at or past the end.
    int at(uint64_t pos)
    {
        if (pos >= end_) return -1;
        if (pos < start_ || pos >= start_ + chunk_.size()) {
            start_ = pos;
            chunk_ = source_.read(pos, std::min(kChunkBytes, end_ - pos));
        }
        return chunk_[pos - start_];
    }
    std::vector<uint8_t> bytes(uint64_t from, uint64_t to) { return source_.read(from, to - from); }

private:
    const ByteSource& source_;
    uint64_t end_;
    uint64_t start_ = 0;
    std::vector<uint8_t> chunk_;
};

struct Walked {
    bool complete = false;   // the EOI was found before the cursor's end
    uint64_t end = 0;        // just past the EOI
    uint64_t headerEnd = 0;  // just past the first SOS segment
};

// Past the entropy-coded data from `pos` to the next marker that is not a
// restart (the 0xFF of that marker), or -1 when the data runs past the end.
int64_t skipEntropyCoded(Cursor& c, uint64_t pos)
{
    for (;;) {
        const int b = c.at(pos);
        if (b < 0) return -1;
        if (b != 0xFF) {
            ++pos;
            continue;
        }
        const int next = c.at(pos + 1);
        const bool stuffedOrRestart = next == 0x00 || (next >= 0xD0 && next <= 0xD7);
        if (!stuffedOrRestart && next != 0xFF) return int64_t(pos);  // a marker
        pos += stuffedOrRestart ? 2 : 1;
    }
}

bool standaloneMarker(int marker) { return (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0x00; }

// Walks the stream whose SOI is at `pos`.
Walked walkStream(Cursor& c, uint64_t pos)
{
    Walked w;
    pos += 2;
    for (;;) {
        if (c.at(pos) != 0xFF) return w;
        while (c.at(pos + 1) == 0xFF) ++pos;  // fill bytes
        const int marker = c.at(pos + 1);
        if (marker < 0) return w;
        pos += 2;
        if (marker == kEoi) return {true, pos, w.headerEnd};
        if (standaloneMarker(marker)) continue;
        const int hi = c.at(pos), lo = c.at(pos + 1);
        const uint64_t length = hi < 0 || lo < 0 ? 0 : uint64_t(hi) << 8 | uint64_t(lo);
        if (length < 2) return w;
        pos += length;
        if (marker != kSos) continue;
        if (w.headerEnd == 0) w.headerEnd = pos;
        const int64_t next = skipEntropyCoded(c, pos);
        if (next < 0) return w;
        pos = uint64_t(next);  // the walk goes on from the marker's 0xFF
    }
}

Error jpegBlocksError(const ImageSegment& image, const std::string& why)
{
    return Error(error_id::nitfJpegBlocks, "image " + std::to_string(image.number) + " (IC " + image.ic + "): " + why);
}

uint64_t bigEndian(const std::vector<uint8_t>& b, size_t at, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
    return v;
}

// Walks `count` streams one after another from `pos`.
void walkSequential(Cursor& c, const ImageSegment& image, uint64_t pos, uint64_t segmentEnd, CompressedBlocks& out)
{
    const uint64_t count = compressedBlockCount(image);
    for (uint64_t k = 0; k < count; ++k) {
        if (pos >= c.end() && c.end() < segmentEnd) {
            // The file ends before the segment does: the rest are missing.
            for (; k < count; ++k) out.blocks.push_back({c.end(), 0, CompressedBlock::State::PastFileEnd});
            return;
        }
        if (c.at(pos) != 0xFF || c.at(pos + 1) != kSoi)
            throw jpegBlocksError(image, "block " + std::to_string(k) + " of " + std::to_string(count) +
                                             " does not start with a JPEG SOI marker at byte " + std::to_string(pos) +
                                             " of the file");
        const Walked w = walkStream(c, pos);
        if (!w.complete) {
            if (c.end() < segmentEnd) {
                for (; k < count; ++k) out.blocks.push_back({pos, 0, CompressedBlock::State::PastFileEnd});
                return;
            }
            throw jpegBlocksError(image, "the JPEG stream of block " + std::to_string(k) + " (from byte " +
                                             std::to_string(pos) + ") runs past the end of the segment");
        }
        if (out.firstHeader.empty() && w.headerEnd) out.firstHeader = c.bytes(pos, w.headerEnd);
        out.blocks.push_back({pos, w.end - pos, CompressedBlock::State::Present});
        pos = w.end;
    }
}

// The fixed part of an M3 mask table and where its records lie.
struct MaskTable {
    uint64_t start = 0;     // the image data's first byte
    uint64_t imdatoff = 0;  // from there to the first block
    uint64_t bmrlnth = 0;   // 0: no block records (the blocks lie in order)
    uint64_t recordsAt = 0;
};

Error badMask(const ImageSegment& image, const std::string& why)
{
    return Error(error_id::nitfBadMask, "image " + std::to_string(image.number) + ": the " + image.ic +
                                            " mask table at offset " + std::to_string(image.segmentDataOffset) + " " +
                                            why);
}

MaskTable readMaskTable(Cursor& c, const ImageSegment& image, CompressedBlocks& out)
{
    MaskTable m;
    m.start = image.segmentDataOffset;
    if (image.dataLength < 10 || c.end() < m.start + 10)
        throw badMask(image, "needs 10 bytes, which the segment does not hold");
    const std::vector<uint8_t> fixed = c.bytes(m.start, m.start + 10);
    m.imdatoff = bigEndian(fixed, 0, 4), m.bmrlnth = bigEndian(fixed, 4, 2);
    const uint64_t tmrlnth = bigEndian(fixed, 6, 2), tpxcdlnth = bigEndian(fixed, 8, 2);
    if ((m.bmrlnth != 0 && m.bmrlnth != 4) || (tmrlnth != 0 && tmrlnth != 4) || tpxcdlnth > 64)
        throw badMask(image, "has BMRLNTH = " + std::to_string(m.bmrlnth) + ", TMRLNTH = " + std::to_string(tmrlnth) +
                                 ", TPXCDLNTH = " + std::to_string(tpxcdlnth) +
                                 " (must be 0 or 4, 0 or 4, at most 64)");
    const uint64_t count = compressedBlockCount(image);
    const uint64_t padBytes = packedBytes(tpxcdlnth);
    m.recordsAt = m.start + 10 + padBytes;
    const uint64_t tableEnd =
        sizeSum(sizeSum(m.recordsAt, m.bmrlnth ? sizeProduct(count, 4) : 0), tmrlnth ? sizeProduct(count, 4) : 0);
    if (m.imdatoff > image.dataLength || sizeSum(m.start, m.imdatoff) < tableEnd)
        throw badMask(image,
                      "has IMDATOFF = " + std::to_string(m.imdatoff) + ", outside the segment or inside the table");
    if (tableEnd > c.end()) throw badMask(image, "runs past the end of the file");
    if (padBytes) out.padValue = bigEndian(c.bytes(m.start + 10, m.recordsAt), 0, padBytes);
    return m;
}

// The block records, each checked to lie inside the image data.
std::vector<uint64_t> blockRecords(Cursor& c, const ImageSegment& image, const MaskTable& m)
{
    const uint64_t count = compressedBlockCount(image);
    const std::vector<uint8_t> records = c.bytes(m.recordsAt, m.recordsAt + count * 4);
    std::vector<uint64_t> offsets(count);
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t r = bigEndian(records, k * 4, 4);
        if (r != kOmittedBlock && r >= image.dataLength - m.imdatoff)
            throw badMask(image, "records block " + std::to_string(k) + " at " + std::to_string(r) +
                                     ", outside the image data of " + std::to_string(image.dataLength - m.imdatoff) +
                                     " bytes");
        offsets[k] = r;
    }
    return offsets;
}

// The first present block's stream header, kept as the shared tables.
void keepFirstHeader(Cursor& c, uint64_t from, CompressedBlocks& out)
{
    if (!out.firstHeader.empty() || c.at(from) != 0xFF || c.at(from + 1) != kSoi) return;  // the decoder names it
    const Walked w = walkStream(c, from);
    if (w.headerEnd) out.firstHeader = c.bytes(from, w.headerEnd);
}

// The one bi-level block of an image without block records: from `first`
// to the segment's end. A block the file ends inside is PastFileEnd, as
// its stream cannot be whole.
void locateOneBilevelBlock(const Cursor& c, const ImageSegment& image, uint64_t first, uint64_t segmentEnd,
                           CompressedBlocks& out)
{
    if (compressedBlockCount(image) != 1)
        throw Error(error_id::nitfBadMask,
                    "image " + std::to_string(image.number) + " (IC " + image.ic +
                        "): " + std::to_string(compressedBlockCount(image)) +
                        " bi-level blocks without block records: nothing says where one block's stream ends");
    const bool cut = segmentEnd > c.end();
    out.blocks.push_back({first, cut ? 0 : segmentEnd - first,
                          cut ? CompressedBlock::State::PastFileEnd : CompressedBlock::State::Present});
}

void readMasked(Cursor& c, const ImageSegment& image, uint64_t segmentEnd, CompressedBlocks& out)
{
    const MaskTable m = readMaskTable(c, image, out);
    const uint64_t first = m.start + m.imdatoff;
    if (m.bmrlnth == 0 && image.ic == "M8")
        throw badMask(image, "has no block records (BMRLNTH = 0): velkor finds the codestreams of an M8 image by them");
    const bool bilevel = isBilevel(image);
    if (m.bmrlnth == 0 && bilevel) return locateOneBilevelBlock(c, image, first, segmentEnd, out);
    if (m.bmrlnth == 0) return walkSequential(c, image, first, segmentEnd, out);
    const std::vector<uint64_t> offsets = blockRecords(c, image, m);
    // A block ends where the next-lying block starts, or at the segment's end.
    std::vector<uint64_t> sorted;
    for (uint64_t r : offsets)
        if (r != kOmittedBlock) sorted.push_back(r);
    std::sort(sorted.begin(), sorted.end());
    for (const uint64_t offset : offsets) {
        if (offset == kOmittedBlock) {
            out.blocks.push_back({0, 0, CompressedBlock::State::Omitted});
            continue;
        }
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), offset);
        const uint64_t from = first + offset;
        const uint64_t to = next == sorted.end() ? segmentEnd : first + *next;
        if (from >= c.end() || (bilevel && to > c.end())) {
            out.blocks.push_back({from, 0, CompressedBlock::State::PastFileEnd});
            continue;
        }
        // A file that ends inside the block's bytes may still hold its whole
        // stream; a stream it cuts short is missing, as a block past it is.
        if (to > c.end() && c.end() < segmentEnd && !walkStream(c, from).complete) {
            out.blocks.push_back({from, 0, CompressedBlock::State::PastFileEnd});
            continue;
        }
        out.blocks.push_back({from, std::min(to, c.end()) - from, CompressedBlock::State::Present});
        if (!bilevel) keepFirstHeader(c, from, out);
    }
}

}  // namespace

uint64_t compressedBlockCount(const ImageSegment& image)
{
    return sizeProduct(sizeProduct(image.nbpr, image.nbpc), image.imode == 'S' ? image.bands : 1);
}

CompressedBlocks locateCompressedBlocks(const ByteSource& source, const ImageSegment& image)
{
    const uint64_t segmentEnd = sizeSum(image.segmentDataOffset, image.dataLength);
    Cursor c(source, std::min(segmentEnd, source.size()));
    CompressedBlocks out;
    out.blocks.reserve(std::min<uint64_t>(compressedBlockCount(image), 1 << 20));
    if (image.ic == "M3" || image.ic == "M1" || image.ic == "M8") readMasked(c, image, segmentEnd, out);
    else if (isBilevel(image)) locateOneBilevelBlock(c, image, image.segmentDataOffset, segmentEnd, out);
    else walkSequential(c, image, image.segmentDataOffset, segmentEnd, out);
    return out;
}

}  // namespace nitf
