// codec/compressed_read.cpp
//
// See compressed_read.h. The region is turned into the block rows and
// block columns it meets, each with the output positions it gives; a task
// reads one block's stream and decodes it in batches of rows, each batch
// moved into the output while it is still in the cache, so no two tasks
// write the same element and no task holds a whole decoded block.
#include "codec/compressed_read.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/bilevel_stream.h"
#include "codec/jpeg_restarts.h"
#include "host/error_identifiers.h"
#include "host/transpose.h"
#include "nitf/byte_source.h"

namespace velkor_codec {
namespace {

std::atomic<uint64_t> gDecoded{0};

// Output positions inside one block row (or column): (output index, offset in the block).
struct BlockLine {
    uint64_t block = 0;
    std::vector<std::pair<uint32_t, uint32_t>> picks;
};

// The first of a line's picks at or past offset `y` of its block.
std::vector<std::pair<uint32_t, uint32_t>>::const_iterator firstPickFrom(const BlockLine& line, uint32_t y)
{
    return std::lower_bound(line.picks.begin(), line.picks.end(), y,
                            [](const std::pair<uint32_t, uint32_t>& p, uint32_t at) { return p.second < at; });
}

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

// Rows decoded and placed at a time: a multiple of every row group the
// decoder produces (8 or 16 rows), small enough to stay in the cache.
constexpr uint32_t kBatchRows = 64;

// Components the transposes split at most (NITF's JPEG streams have 1 or 3).
constexpr uint32_t kMaxComponents = 4;

// One region's read: where blocks come from and where their samples go.
struct RegionRead {
    const nitf::ImageSegment* image = nullptr;
    std::shared_ptr<const nitf::CompressedBlocks> index;
    const nitf::FileSource* file = nullptr;
    std::vector<BlockLine> rowLines, colLines;
    bool rowsInStep = false, colsInStep = false;  // the region's step is 1
    uint64_t blockWidth = 0, blockHeight = 0, blocksPerBand = 0;
    size_t rows = 0, cols = 0;
    std::vector<uint32_t> bands;  // the file band of each output band
    bool bandsAsStored = false;   // every band, in the file's order
    bool perBand = false;         // IMODE S: one stream per band of a block
    SampleOrder order = SampleOrder::Columns;
    bool swapWords = false;  // 12-bit samples handed on byte-swapped
    int precision = 8;       // 1 (bi-level, one byte of 0 or 1 per sample), 8 or 12
    uint8_t* data = nullptr;
    bool allowTruncated = false;
};

// The element index of (output row i, output column j, output band b).
size_t indexOf(const RegionRead& r, size_t i, size_t j, size_t b)
{
    switch (r.order) {
    case SampleOrder::Columns: return i + r.rows * (j + r.cols * b);
    case SampleOrder::Pixels: return (i * r.cols + j) * r.bands.size() + b;
    default: return (b * r.rows + i) * r.cols + j;
    }
}

// What one task places: the block's picks and the output bands its
// stream's components go to (component c of a stream of every band is
// file band c; an IMODE S stream's one component is its band).
struct BlockTarget {
    const BlockLine* rl = nullptr;
    const BlockLine* cl = nullptr;
    uint32_t components = 1;
    std::vector<std::pair<size_t, uint32_t>> outputs;  // (output band, component)
    std::vector<int> outputOf;                         // per component: its output band, -1 for none
    bool oneOutputEach = true;                         // no component goes to two output bands
    mutable std::vector<uint8_t> rowScratch;           // the band-sequential placement's gathered rows
};

void mapComponents(BlockTarget& t)
{
    t.outputOf.assign(t.components, -1);
    for (const auto& [b, c] : t.outputs) {
        if (t.outputOf[c] >= 0) t.oneOutputEach = false;
        t.outputOf[c] = static_cast<int>(b);
    }
}

// Every picked sample of one block set to `value` (omitted blocks, blocks
// past the file's end read as zeros by request).
template <typename T>
void fillBlock(const RegionRead& r, const BlockTarget& t, uint64_t value)
{
    T* out = reinterpret_cast<T*>(r.data);
    T sample = static_cast<T>(r.precision == 1 ? value != 0 : value);
    if constexpr (sizeof(T) == 2)
        if (r.swapWords) sample = static_cast<T>(sample << 8 | sample >> 8);  // as the decoded samples are
    for (const auto& [b, c] : t.outputs)
        for (const auto& [j, x] : t.cl->picks)
            for (const auto& [i, y] : t.rl->picks) out[indexOf(r, i, j, b)] = sample;
}

// Picked rows of one batch, each with its output row.
struct BatchRows {
    const uint8_t* rows[kBatchRows];
    uint32_t outputRow[kBatchRows];
    size_t count = 0;
};

// A run of the output, written once and never read here: streamed past
// the cache when it is whole 16-byte units at an aligned place, so the
// output does not push the decoders' tables and streams out of it. Each
// task ends with a fence, so its streamed stores are seen before the read
// is done.
inline void copyRun(void* to, const void* from, size_t bytes)
{
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(to) & 15) == 0 && (bytes & 15) == 0) {
        auto* d = static_cast<__m128i*>(to);
        const auto* s = static_cast<const __m128i*>(from);
        for (size_t k = 0; k < bytes / 16; ++k) _mm_stream_si128(d + k, _mm_loadu_si128(s + k));
        return;
    }
#endif
    std::memcpy(to, from, bytes);
}

// Column-major output. When rows and columns are both in step, the
// picked samples of a row are one run of bytes whatever the components,
// and a 16-byte transpose of S such runs gives S output columns of S rows
// each (sample k of a row is component k % components of pixel
// k / components): the transpose is also the split into bands. Each
// square of sample positions goes into a small tile whose columns then go
// out whole, so an output column's cache lines are written in one go
// although columns a power of two apart share cache sets. The rest is
// placed one sample at a time.
template <typename T>
void placeColumns(const RegionRead& r, const BlockTarget& t, const BatchRows& batch)
{
    constexpr unsigned W = sizeof(T), S = kSquareSide<W>;
    T* const out = reinterpret_cast<T*>(r.data);
    const size_t plane = r.rows * r.cols, stride = r.rows;
    const auto& picks = t.cl->picks;
    const uint32_t comps = t.components;
    const auto sampleOf = [&](size_t s, size_t at) { return reinterpret_cast<const T*>(batch.rows[s])[at]; };
    size_t done = 0;  // picked rows placed
    if (r.rowsInStep && r.colsInStep && t.oneOutputEach) {
        const size_t squares = batch.count / S, i0 = batch.outputRow[0], j0 = picks.front().first;
        const size_t k0 = size_t(picks.front().second) * comps, kn = picks.size() * comps;
        const size_t runBytes = squares * S * W;
        alignas(64) T tile[S][kBatchRows];
        size_t k = 0;
        for (; k + S <= kn; k += S) {
            for (size_t q = 0; q < squares; ++q)
                transposeSquare<W>(batch.rows + q * S, (k0 + k) * W,
                                   [&tile, q](unsigned m) { return reinterpret_cast<uint8_t*>(&tile[m][q * S]); });
            for (unsigned m = 0; m < S; ++m) {
                const int b = t.outputOf[(k + m) % comps];
                if (b >= 0) copyRun(out + plane * size_t(b) + stride * (j0 + (k + m) / comps) + i0, tile[m], runBytes);
            }
        }
        for (; k < kn; ++k) {
            const int b = t.outputOf[k % comps];
            if (b < 0) continue;
            T* column = out + plane * size_t(b) + stride * (j0 + k / comps) + i0;
            for (size_t s = 0; s < squares * S; ++s) column[s] = sampleOf(s, k0 + k);
        }
        done = squares * S;
    }
    for (const auto& [b, c] : t.outputs)
        for (const auto& [j, x] : picks) {
            T* column = out + plane * b + stride * j;
            const size_t at = size_t(x) * comps + c;
            for (size_t s = done; s < batch.count; ++s) column[batch.outputRow[s]] = sampleOf(s, at);
        }
}

// Row-major outputs (C order and band-sequential): each picked row is one
// run of the output, copied whole when its samples lie as decoded.
template <typename T>
void placeRows(const RegionRead& r, const BlockTarget& t, const BatchRows& batch)
{
    T* out = reinterpret_cast<T*>(r.data);
    const auto& picks = t.cl->picks;
    const uint32_t comps = t.components;
    const size_t x0 = picks.front().second, j0 = picks.front().first, n = picks.size();
    // Band-sequential rows of a multi-component stream: squares of S rows
    // by S pixels split into bands by two transposes (samples to a tile
    // of row runs, then a band's runs back to rows). The rest is placed
    // one sample at a time: the rows past the last square, and the
    // pixels past the last group of those squares.
    size_t planesDone = 0, planesFrom = 0;
    if (r.order == SampleOrder::Planes && comps > 1 && r.colsInStep && comps <= kMaxComponents) {
        constexpr unsigned W = sizeof(T), S = kSquareSide<W>;
        planesDone = batch.count / S * S;
        planesFrom = n / S * S;
        alignas(64) T tile[kMaxComponents * S][S];
        // The S rows of each output band gathered whole, then copied out as
        // runs: 16-byte pieces straight into rows a power of two apart would
        // share cache sets.
        const size_t nb = t.outputs.size();
        t.rowScratch.resize(nb * S * planesFrom * W);
        T* gathered = reinterpret_cast<T*>(t.rowScratch.data());
        for (size_t q = 0; q < planesDone; q += S) {
            for (size_t p = 0; p < planesFrom; p += S) {
                for (uint32_t m = 0; m < comps; ++m)
                    transposeSquare<W>(batch.rows + q, (x0 + p) * comps * W + m * S * W,
                                       [&tile, m](unsigned u) { return reinterpret_cast<uint8_t*>(tile[m * S + u]); });
                for (size_t o = 0; o < nb; ++o) {
                    const uint8_t* runs[S];
                    const uint32_t c = t.outputs[o].second;
                    for (unsigned u = 0; u < S; ++u) runs[u] = reinterpret_cast<const uint8_t*>(tile[u * comps + c]);
                    transposeSquare<W>(runs, 0, [&](unsigned v) {
                        return reinterpret_cast<uint8_t*>(gathered + (o * S + v) * planesFrom + p);
                    });
                }
            }
            for (size_t o = 0; o < nb; ++o)
                for (unsigned v = 0; v < S; ++v)
                    copyRun(out + indexOf(r, batch.outputRow[q + v], j0, t.outputs[o].first),
                            gathered + (o * S + v) * planesFrom, planesFrom * W);
        }
    }
    for (size_t s = 0; s < batch.count; ++s) {
        const T* row = reinterpret_cast<const T*>(batch.rows[s]);
        const size_t i = batch.outputRow[s];
        if (r.order == SampleOrder::Pixels) {
            T* to = out + indexOf(r, i, j0, 0);
            if (r.colsInStep && r.bandsAsStored && t.components == r.bands.size()) {
                copyRun(to, row + x0 * comps, n * comps * sizeof(T));
                continue;
            }
            for (const auto& [b, c] : t.outputs)
                for (size_t p = 0; p < n; ++p) to[p * r.bands.size() + b] = row[size_t(picks[p].second) * comps + c];
            continue;
        }
        const size_t from = s < planesDone ? planesFrom : 0;
        for (const auto& [b, c] : t.outputs) {
            T* to = out + indexOf(r, i, j0, b);
            if (r.colsInStep && comps == 1) copyRun(to, row + x0, n * sizeof(T));
            else
                for (size_t p = from; p < n; ++p) to[p] = row[size_t(picks[p].second) * comps + c];
        }
    }
}

// Moves one batch of decoded rows (first .. first + count - 1 of the
// block) into the output.
template <typename T>
void placeBatch(const RegionRead& r, const BlockTarget& t, const uint8_t* decoded, size_t pitch, uint32_t first,
                uint32_t count)
{
    const size_t rowSamples = size_t(r.blockWidth) * t.components;
    if constexpr (sizeof(T) == 2) {
        if (r.swapWords)  // the batch is the task's own: swapped in place
            for (uint32_t row = 0; row < count; ++row) {
                auto* words = reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(decoded) + row * pitch);
                for (size_t k = 0; k < rowSamples; ++k) words[k] = uint16_t(words[k] << 8 | words[k] >> 8);
            }
    }
    BatchRows batch;
    const auto& rowPicks = t.rl->picks;
    for (auto from = firstPickFrom(*t.rl, first); from != rowPicks.end() && from->second < first + count; ++from) {
        batch.rows[batch.count] = decoded + size_t(from->second - first) * pitch;
        batch.outputRow[batch.count++] = from->first;
    }
    if (batch.count == 0) return;
    if (r.order == SampleOrder::Columns) placeColumns<T>(r, t, batch);
    else placeRows<T>(r, t, batch);
}

// The block task `task` decodes: its picks and outputs in `t`; returns
// the block's index (band-blocks of IMODE S counted band after band).
uint64_t targetOf(const RegionRead& r, size_t task, BlockTarget& t)
{
    const nitf::ImageSegment& image = *r.image;
    const size_t lines = r.rowLines.size() * r.colLines.size();
    const size_t s = task / lines;  // IMODE S: the output band
    t.rl = &r.rowLines[(task / r.colLines.size()) % r.rowLines.size()];
    t.cl = &r.colLines[task % r.colLines.size()];
    uint64_t stream = 0;  // the band of the block's stream in IMODE S
    if (r.perBand) {
        stream = r.bands[s];
        t.outputs.emplace_back(s, 0);
    } else {
        t.components = static_cast<uint32_t>(image.bands);
        for (size_t b = 0; b < r.bands.size(); ++b) t.outputs.emplace_back(b, r.bands[b]);
    }
    mapComponents(t);
    return stream * r.blocksPerBand + t.rl->block * image.nbpr + t.cl->block;
}

std::vector<uint8_t> blockBytes(const RegionRead& r, uint64_t k)
{
    const nitf::CompressedBlock& block = r.index->blocks.at(k);
    try {
        return r.file->read(block.offset, block.length);
    } catch (const nitf::Error& e) {
        throw nitf::Error(e.identifier, blockLabel(*r.image, k) + ": " + e.what());
    }
}

void endTask()
{
#if defined(__SSE2__)
    _mm_sfence();  // the streamed stores are seen before the task is done
#endif
}

JpegExpectation expectationOf(const RegionRead& r, const BlockTarget& t)
{
    return {static_cast<uint32_t>(r.blockWidth), static_cast<uint32_t>(r.blockHeight), static_cast<int>(t.components),
            r.precision};
}

std::span<const uint8_t> tablesFor(const RegionRead& r, uint64_t k)
{
    return k == 0 ? std::span<const uint8_t>() : std::span<const uint8_t>(r.index->firstHeader);
}

// Rows of block k decoded from `stream` (the block's, or one restart slice
// of it, whose first row is the block's row `decodedFirst`), and those in
// [keepFirst, keepEnd) placed; the decode stops after the last picked row.
struct RowsKept {
    uint32_t decodedFirst = 0;
    uint32_t keepFirst = 0, keepEnd = UINT32_MAX;
};

template <typename T>
void decodeRows(const RegionRead& r, const BlockTarget& t, uint64_t k, std::span<const uint8_t> stream,
                const JpegExpectation& expected, const RowsKept& kept)
{
    const uint32_t lastRow = std::min(t.rl->picks.back().second, kept.keepEnd - 1);
    struct Done {};
    try {
        decodeJpegRows(stream, tablesFor(r, k), expected, blockLabel(*r.image, k), kBatchRows,
                       [&](const uint8_t* rows, size_t pitch, uint32_t first, uint32_t count) {
                           const uint32_t from = std::max(kept.decodedFirst + first, kept.keepFirst);
                           const uint32_t to = std::min(kept.decodedFirst + first + count, kept.keepEnd);
                           if (from < to)
                               placeBatch<T>(r, t, rows + size_t(from - kept.decodedFirst - first) * pitch, pitch, from,
                                             to - from);
                           if (kept.decodedFirst + first + count > lastRow) throw Done{};
                       });
    } catch (const Done&) {
    }
    endTask();
}

// Task t: one block (of one band in IMODE S) decoded into its place.
template <typename T>
void readBlockTask(const RegionRead& r, size_t task)
{
    const nitf::ImageSegment& image = *r.image;
    BlockTarget t;
    const uint64_t k = targetOf(r, task, t);
    const nitf::CompressedBlock& block = r.index->blocks.at(k);
    if (block.state == nitf::CompressedBlock::State::Omitted) return fillBlock<T>(r, t, r.index->padValue);
    if (block.state == nitf::CompressedBlock::State::PastFileEnd) {
        if (r.allowTruncated) return fillBlock<T>(r, t, 0);
        throw nitf::Error(error_id::nitfTruncated,
                          blockLabel(image, k) + ": its stream (from byte " + std::to_string(block.offset) +
                              ") runs past the end of the file, which ends at byte " + std::to_string(r.file->size()) +
                              " (--allow-truncated reads such blocks as zeros)");
    }
    const std::vector<uint8_t> bytes = blockBytes(r, k);
    if (r.precision == 1) {
        // A bi-level block decodes whole (libtiff's strip), then goes out in batches.
        const BilevelExpectation expected{static_cast<uint32_t>(r.blockWidth), static_cast<uint32_t>(r.blockHeight),
                                          nitf::bilevelK(image.comrat) > 1};
        std::vector<uint8_t> samples;
        decodeBilevel(bytes, expected, blockLabel(image, k), samples);
        const uint32_t height = static_cast<uint32_t>(r.blockHeight);
        for (uint32_t first = 0; first < height && first <= t.rl->picks.back().second; first += kBatchRows)
            placeBatch<T>(r, t, samples.data() + size_t(first) * r.blockWidth, r.blockWidth, first,
                          std::min(kBatchRows, height - first));
        endTask();
    } else {
        decodeRows<T>(r, t, k, bytes, expectationOf(r, t), RowsKept{});
    }
    gDecoded.fetch_add(1, std::memory_order_relaxed);
}

// A present JPEG block of a read that meets fewer blocks than it has
// threads: read here, and cut at its restart markers (jpeg_restarts.h)
// where it can be, its slices decoded by tasks of their own.
struct PlannedBlock {
    size_t task = 0;
    uint64_t k = 0;
    BlockTarget target;
    bool present = false;  // else omitted or past the file's end, filled as always
    std::vector<uint8_t> bytes;
    RestartSlices cut;  // no slices: decoded whole
};

// Slices that hold a picked row of the block.
void keepPickedSlices(PlannedBlock& b)
{
    const BlockLine& line = *b.target.rl;
    std::erase_if(b.cut.slices, [&line](const RestartSlice& s) {
        const auto at = firstPickFrom(line, s.firstRow);
        return at == line.picks.end() || at->second >= s.firstRow + s.rows;
    });
}

bool agrees(const JpegHeader& header, const JpegExpectation& expected)
{
    return header.width == expected.width && header.height == expected.height &&
           header.components == expected.components && header.precision == expected.precision;
}

// Block task `task`, read and cut into about `pieces` slices where its
// stream allows. A stream that disagrees with the subheader stays whole, for
// its decode to refuse it.
PlannedBlock plannedBlockOf(const RegionRead& r, size_t task, size_t pieces)
{
    PlannedBlock b;
    b.task = task;
    b.k = targetOf(r, task, b.target);
    b.present = r.index->blocks.at(b.k).state == nitf::CompressedBlock::State::Present;
    if (!b.present) return b;
    b.bytes = blockBytes(r, b.k);
    const JpegHeader header = readJpegHeader(b.bytes, tablesFor(r, b.k), blockLabel(*r.image, b.k), r.precision);
    if (agrees(header, expectationOf(r, b.target))) {
        b.cut = restartSlicesOf(b.bytes, header, pieces);
        keepPickedSlices(b);
    }
    return b;
}

// The read's tasks when it meets fewer blocks than threads: the blocks are
// read and cut side by side, then each slice of a cut block, each other
// present block from the bytes read for it, and the blocks that are not
// present as always, are decoded side by side.
template <typename T>
void readPlanned(const RegionRead& r, size_t tasks, size_t threads, const ParallelFor& parallel)
{
    std::vector<PlannedBlock> planned(tasks);
    const size_t slicesEach = (2 * threads + tasks - 1) / tasks;
    parallel(tasks, [&](size_t task) { planned[task] = plannedBlockOf(r, task, slicesEach); });
    struct Piece {
        size_t block = 0;         // the planned block
        size_t slice = SIZE_MAX;  // its slice; SIZE_MAX: the block whole
    };
    std::vector<Piece> pieces;
    for (size_t b = 0; b < tasks; ++b) {
        if (planned[b].cut.slices.empty()) pieces.push_back({b, SIZE_MAX});
        for (size_t s = 0; s < planned[b].cut.slices.size(); ++s) pieces.push_back({b, s});
    }
    parallel(pieces.size(), [&](size_t p) {
        const Piece piece = pieces[p];
        const PlannedBlock& block = planned[piece.block];
        if (!block.present) return readBlockTask<T>(r, block.task);
        const BlockTarget target = block.target;  // its own: the placement's scratch rows are the task's
        JpegExpectation expected = expectationOf(r, target);
        if (piece.slice == SIZE_MAX) {
            decodeRows<T>(r, target, block.k, block.bytes, expected, RowsKept{});
            gDecoded.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const RestartSlice& slice = block.cut.slices[piece.slice];
        expected.height = slice.decodedRows;
        decodeRows<T>(r, target, block.k, sliceStream(block.bytes, block.cut, slice), expected,
                      RowsKept{slice.decodedFirstRow, slice.firstRow, slice.firstRow + slice.rows});
        if (piece.slice == 0) gDecoded.fetch_add(1, std::memory_order_relaxed);
    });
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
    r.rows = rows.count, r.cols = cols.count;
    r.rowsInStep = rows.incr == 1, r.colsInStep = cols.incr == 1;
    r.bands = how.bands;
    if (r.bands.empty())
        for (uint32_t b = 0; b < static_cast<uint32_t>(image.bands); ++b) r.bands.push_back(b);
    r.bandsAsStored = r.bands.size() == size_t(image.bands);
    for (size_t b = 0; r.bandsAsStored && b < r.bands.size(); ++b) r.bandsAsStored = r.bands[b] == b;
    r.perBand = image.imode == 'S' && image.bands > 1;
    r.order = how.order;
    r.precision = decodedPrecisionOf(image);
    r.swapWords = r.precision == 12 && how.bigEndianWords != (std::endian::native == std::endian::big);
    r.rowLines = blockLinesOf(rows, r.blockHeight);
    r.colLines = blockLinesOf(cols, r.blockWidth);
    r.allowTruncated = how.allowTruncated;
    const size_t nb = r.bands.size();
    // Dimensions whose column-major layout is the order's memory.
    const size_t dims[3][3] = {{r.rows, r.cols, nb}, {nb, r.cols, r.rows}, {r.cols, r.rows, nb}};
    hz::Array out = r.precision == 1
                        ? hz::makeLogical(dims[int(r.order)])
                        : hz::makeNumeric(r.precision == 8 ? hzUINT8_CLASS : hzUINT16_CLASS, dims[int(r.order)]);
    r.data = static_cast<uint8_t*>(hz::dataOf(*out));
    const size_t tasks = (r.perBand ? nb : 1) * r.rowLines.size() * r.colLines.size();
    // Fewer JPEG blocks than threads: the blocks are cut where they can be.
    if (how.parallel && r.precision != 1 && how.threads > 1 && tasks < how.threads) {
        if (r.precision != 12) readPlanned<uint8_t>(r, tasks, how.threads, how.parallel);
        else readPlanned<uint16_t>(r, tasks, how.threads, how.parallel);
        return out;
    }
    const auto task = [&r](size_t t) {
        if (r.precision != 12) readBlockTask<uint8_t>(r, t);
        else readBlockTask<uint16_t>(r, t);
    };
    if (how.parallel && tasks > 1) how.parallel(tasks, task);
    else
        for (size_t t = 0; t < tasks; ++t) task(t);
    return out;
}

}  // namespace velkor_codec
