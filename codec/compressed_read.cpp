// codec/compressed_read.cpp
//
// See compressed_read.h. The region is turned into the block rows and
// block columns it meets, each with the output positions it gives; a task
// reads one block's stream, decodes it and moves the wanted samples into
// the output, so no two tasks write the same element.
#include "codec/compressed_read.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "codec/bilevel_stream.h"
#include "host/error_identifiers.h"
#include "nitf/byte_source.h"

namespace velkor_codec {
namespace {

std::atomic<uint64_t> gDecoded{0};

// Output positions inside one block row (or column): (output index, offset in the block).
struct BlockLine {
    uint64_t block = 0;
    std::vector<std::pair<uint32_t, uint32_t>> picks;
};

std::vector<BlockLine> blockLinesOf(const Positions& p, uint64_t blockSide)
{
    std::vector<BlockLine> lines;
    for (uint32_t i = 0; i < p.count; ++i) {
        const uint64_t at = uint64_t(p.start) + uint64_t(i) * p.incr;
        const uint64_t block = at / blockSide;
        if (lines.empty() || lines.back().block != block) lines.push_back({block, {}});
        lines.back().picks.emplace_back(i, static_cast<uint32_t>(at - block * blockSide));
    }
    return lines;
}

struct CacheKey {
    std::string path;
    uint64_t offset, length, size;
    int64_t mtimeSeconds, mtimeNanos, inode;
    bool operator==(const CacheKey&) const = default;
};

std::mutex gCacheMutex;
std::list<std::pair<CacheKey, std::shared_ptr<const nitf::CompressedBlocks>>> gCache;
constexpr size_t kCachedIndices = 8;

std::string blockLabel(const nitf::ImageSegment& image, uint64_t k)
{
    return "image " + std::to_string(image.number) + (nitf::isBilevel(image) ? ", bi-level block " : ", JPEG block ") +
           std::to_string(k);
}

}  // namespace

std::shared_ptr<const nitf::CompressedBlocks> compressedBlocksOf(const std::string& path,
                                                                 const nitf::ImageSegment& image)
{
    const nitf::FileSource source(path);
    struct stat st {};
    CacheKey key{path, image.segmentDataOffset, image.dataLength, source.size(), 0, 0, 0};
    if (stat(path.c_str(), &st) == 0)
        key.mtimeSeconds = st.st_mtim.tv_sec, key.mtimeNanos = st.st_mtim.tv_nsec, key.inode = int64_t(st.st_ino);
    {
        const std::lock_guard<std::mutex> lock(gCacheMutex);
        for (auto it = gCache.begin(); it != gCache.end(); ++it)
            if (it->first == key) {
                gCache.splice(gCache.begin(), gCache, it);
                return gCache.front().second;
            }
    }
    auto blocks = std::make_shared<const nitf::CompressedBlocks>(nitf::locateCompressedBlocks(source, image));
    const std::lock_guard<std::mutex> lock(gCacheMutex);
    gCache.emplace_front(key, blocks);
    if (gCache.size() > kCachedIndices) gCache.pop_back();
    return blocks;
}

uint64_t blocksDecoded() { return gDecoded.load(); }

int jpegPrecisionOf(const nitf::ImageSegment& image) { return image.nbpp == 8 ? 8 : 12; }

int decodedPrecisionOf(const nitf::ImageSegment& image) { return nitf::isBilevel(image) ? 1 : jpegPrecisionOf(image); }

namespace {

// Moves the wanted samples of one decoded block (row-major, `bands`
// interleaved, of type T) into the column-major output, in tiles of
// kTile x kTile picks whose source rows and output columns both stay in
// the first-level cache.
template <typename T>
void placeBlock(const std::vector<uint8_t>& decoded, size_t blockWidth, size_t bands, size_t firstBand,
                const BlockLine& rl, const BlockLine& cl, T* data, size_t nr, size_t nc)
{
    const T* samples = reinterpret_cast<const T*>(decoded.data());
    const size_t rowSamples = blockWidth * bands;
    constexpr size_t kTile = 64;
    for (size_t b = 0; b < bands; ++b) {
        T* plane = data + nr * nc * (firstBand + b);
        for (size_t r0 = 0; r0 < rl.picks.size(); r0 += kTile) {
            const size_t rn = std::min(kTile, rl.picks.size() - r0);
            const T* rows[kTile];
            for (size_t r = 0; r < rn; ++r) rows[r] = samples + size_t(rl.picks[r0 + r].second) * rowSamples + b;
            for (const auto& [j, x] : cl.picks) {
                T* column = plane + nr * j;
                const size_t at = size_t(x) * bands;
                for (size_t r = 0; r < rn; ++r) column[rl.picks[r0 + r].first] = rows[r][at];
            }
        }
    }
}

}  // namespace

namespace {

// One region's read: where blocks come from and where their samples go.
struct RegionRead {
    const nitf::ImageSegment* image = nullptr;
    std::shared_ptr<const nitf::CompressedBlocks> index;
    const nitf::FileSource* file = nullptr;
    std::vector<BlockLine> rowLines, colLines;
    uint64_t blockWidth = 0, blockHeight = 0, blocksPerBand = 0;
    size_t rows = 0, cols = 0, bands = 0;
    bool perBand = false;  // IMODE S: one stream per band of a block
    int precision = 8;     // 1 (bi-level, one byte of 0 or 1 per sample), 8 or 12
    uint8_t* bytes = nullptr;
    uint16_t* words = nullptr;
    bool allowTruncated = false;
};

// Every picked sample of one block's bands set to `value` (omitted blocks,
// blocks past the file's end read as zeros by request).
void fillBlock(const RegionRead& r, const BlockLine& rl, const BlockLine& cl, size_t firstBand, size_t bands,
               uint64_t value)
{
    for (size_t b = firstBand; b < firstBand + bands; ++b)
        for (const auto& [j, x] : cl.picks)
            for (const auto& [i, y] : rl.picks) {
                const size_t at = i + r.rows * (j + r.cols * b);
                if (r.precision == 1) r.bytes[at] = value != 0;
                else if (r.precision == 8) r.bytes[at] = static_cast<uint8_t>(value);
                else r.words[at] = static_cast<uint16_t>(value);
            }
}

// Task t: one block (of one band in IMODE S) decoded into its place.
void readBlockTask(const RegionRead& r, size_t t)
{
    const nitf::ImageSegment& image = *r.image;
    const size_t lines = r.rowLines.size() * r.colLines.size();
    const size_t s = t / lines;
    const BlockLine& rl = r.rowLines[(t / r.colLines.size()) % r.rowLines.size()];
    const BlockLine& cl = r.colLines[t % r.colLines.size()];
    const uint64_t k = uint64_t(s) * r.blocksPerBand + rl.block * image.nbpr + cl.block;
    const nitf::CompressedBlock& block = r.index->blocks.at(k);
    const size_t firstBand = r.perBand ? s : 0, bands = r.perBand ? 1 : r.bands;
    if (block.state == nitf::CompressedBlock::State::Omitted)
        return fillBlock(r, rl, cl, firstBand, bands, r.index->padValue);
    if (block.state == nitf::CompressedBlock::State::PastFileEnd) {
        if (r.allowTruncated) return fillBlock(r, rl, cl, firstBand, bands, 0);
        throw nitf::Error(error_id::nitfTruncated,
                          blockLabel(image, k) + ": its stream lies past the end of the file, which ends at byte " +
                              std::to_string(r.file->size()) + " (--allow-truncated reads such blocks as zeros)");
    }
    const std::vector<uint8_t> stream = r.file->read(block.offset, block.length);
    std::vector<uint8_t> samples;
    if (r.precision == 1) {
        const BilevelExpectation expected{static_cast<uint32_t>(r.blockWidth), static_cast<uint32_t>(r.blockHeight),
                                          nitf::bilevelK(image.comrat) > 1};
        decodeBilevel(stream, expected, blockLabel(image, k), samples);
    } else {
        const JpegExpectation expected{static_cast<uint32_t>(r.blockWidth), static_cast<uint32_t>(r.blockHeight),
                                       static_cast<int>(bands), r.precision};
        const std::span<const uint8_t> tables(r.index->firstHeader);
        decodeJpeg(stream, k == 0 ? std::span<const uint8_t>() : tables, expected, blockLabel(image, k), samples);
    }
    gDecoded.fetch_add(1, std::memory_order_relaxed);
    if (r.precision != 12) placeBlock(samples, r.blockWidth, bands, firstBand, rl, cl, r.bytes, r.rows, r.cols);
    else placeBlock(samples, r.blockWidth, bands, firstBand, rl, cl, r.words, r.rows, r.cols);
}

}  // namespace

hz::Array readCompressedRegion(const std::string& path, const nitf::ImageSegment& image, const Positions& rows,
                               const Positions& cols, const CompressedRead& how)
{
    const nitf::FileSource file(path);
    RegionRead r;
    r.image = &image;
    r.index = compressedBlocksOf(path, image);
    r.file = &file;
    r.blockWidth = nitf::blockWidth(image);
    r.blockHeight = nitf::blockHeight(image);
    r.blocksPerBand = uint64_t(image.nbpr) * image.nbpc;
    r.rows = rows.count, r.cols = cols.count, r.bands = image.bands;
    r.perBand = image.imode == 'S' && r.bands > 1;
    r.precision = decodedPrecisionOf(image);
    r.rowLines = blockLinesOf(rows, r.blockHeight);
    r.colLines = blockLinesOf(cols, r.blockWidth);
    r.allowTruncated = how.allowTruncated;
    const size_t dims[3] = {r.rows, r.cols, r.bands};
    hz::Array out = r.precision == 1 ? hz::makeLogical(dims)
                                     : hz::makeNumeric(r.precision == 8 ? hzUINT8_CLASS : hzUINT16_CLASS, dims);
    r.bytes = static_cast<uint8_t*>(hz::dataOf(*out));
    r.words = static_cast<uint16_t*>(hz::dataOf(*out));
    const size_t tasks = (r.perBand ? r.bands : 1) * r.rowLines.size() * r.colLines.size();
    const auto task = [&r](size_t t) { readBlockTask(r, t); };
    if (how.parallel && tasks > 1) how.parallel(tasks, task);
    else
        for (size_t t = 0; t < tasks; ++t) task(t);
    return out;
}

}  // namespace velkor_codec
