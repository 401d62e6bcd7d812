// embed/row_major_read.cpp
//
// See row_major_read.h. A task is one block the region meets, read in
// batches of rows: the bytes of those rows of every band the read keeps
// (one run per band in modes B and S, the rows as they lie in P and R),
// read into the worker's buffer, swapped to the machine's order while
// cached, then copied row by row into the final array.
#include "embed/row_major_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "embed/call.h"
#include "embed/parallel_read.h"
#include "embed/pixel_interleave.h"
#include "embed/pool.h"
#include "host/error_identifiers.h"
#include "nitf/byte_source.h"
#include "nitf/error.h"

namespace velkor_embed {
namespace {

// Rows of a block read per batch: about this many bytes (at least one row).
constexpr uint64_t kBatchBytes = uint64_t(1) << 20;

// A block row of the read's bands longer than this is read only over the
// columns the region needs, row by row: a layout may claim rows of
// gigabytes, and a window of them needs no more than its own columns.
constexpr uint64_t kWideRowBytes = uint64_t(4) << 20;

// Reads of this much output and more (or from the split reads' size, when
// a test sets it lower) spread their tasks over the pool.
constexpr uint64_t kParallelBytes = uint64_t(16) << 20;

// The read's geometry: the blocks as the file holds them and where the
// output goes.
struct Plan {
    BlockStructure blocks;
    uint64_t dataStart = 0;
    size_t width = 1;             // bytes of an element
    uint64_t rowBytes = 0;        // one band-row of a block
    uint64_t bandBlockBytes = 0;  // one band of one block
    std::vector<uint32_t> picks;  // the file band of each output band
    std::vector<uint32_t> reads;  // the file bands read, each once
    AxisRange rows, cols;
    size_t nr = 0, nc = 0;
    uint64_t firstBlockRow = 0, firstBlockColumn = 0, blockRows = 0, blockColumns = 0;  // the blocks met
    MemoryOrder order = MemoryOrder::C;
    uint64_t outRowBytes = 0;  // C order: from one output row to the next
    bool swap = false;         // multi-byte samples turned to the machine's order
    uint8_t* out = nullptr;
    int fd = -1;
    uint64_t fileBytes = 0;
    std::string path;
};

bool interleavedInFile(char mode) { return mode == 'P' || mode == 'R'; }

// Rows [firstRow, firstRow + rowCount) of block (blockRow, blockColumn),
// columns [firstColumn, firstColumn + columnCount) of them, in block
// coordinates: what one read of a task holds.
struct Batch {
    uint64_t blockRow = 0, blockColumn = 0;
    uint64_t firstRow = 0, rowCount = 0;
    uint64_t firstColumn = 0, columnCount = 0;
};

// Reads `count` bytes at `offset` of the image data; bytes past the
// file's end (as it was opened) read as zeros. A read that fails, or finds
// the file ending before that, is nitf:io: its zeros would pass for pixels.
void readBytes(const Plan& p, uint8_t* to, uint64_t offset, uint64_t count)
{
    uint64_t at = 0, done = 0;
    const bool inFile = !__builtin_add_overflow(p.dataStart, offset, &at) && at < p.fileBytes;
    const uint64_t present = inFile ? std::min(count, p.fileBytes - at) : 0;
    while (done < present) {
        const ssize_t n = pread(p.fd, to + done, present - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw nitf::Error(
                error_id::nitfIo,
                "could not read " + std::to_string(present) + " bytes at offset " + std::to_string(at) + " of '" +
                    p.path + "' (" +
                    (n < 0 ? std::generic_category().message(errno) : std::string("the file ends before them")) + ")");
        done += static_cast<uint64_t>(n);
    }
    std::fill(to + done, to + count, uint8_t(0));
}

// `rows` runs of `bytes` bytes, `fromPitch` apart in the image data from
// `from`, into `to`, `toPitch` apart: one read when they lie end to end.
void readRows(const Plan& p, uint8_t* to, uint64_t toPitch, uint64_t from, uint64_t fromPitch, uint64_t bytes,
              uint64_t rows)
{
    if (bytes == fromPitch && bytes == toPitch) return readBytes(p, to, from, rows * bytes);
    for (uint64_t y = 0; y < rows; ++y) readBytes(p, to + y * toPitch, from + y * fromPitch, bytes);
}

// Where each file band's samples of the batch lie in the buffer.
struct Runs {
    std::vector<const uint8_t*> band;  // the batch's first held sample of each file band (null: not read)
    uint64_t pitch = 0;                // bytes from one row to the next
    uint64_t step = 0;                 // bytes from one sample to the next
};

Runs readBatch(const Plan& p, const Batch& t, std::vector<uint8_t>& buffer)
{
    const BlockStructure& b = p.blocks;
    const uint64_t block = t.blockRow * b.blocksAcross + t.blockColumn;
    const uint64_t W = p.width, held = t.columnCount * W, skip = t.firstColumn * W;
    const bool wholeRows = t.columnCount == b.blockWidth;
    Runs runs;
    runs.band.assign(b.bands, nullptr);
    runs.step = W;
    if (b.mode == 'P') {
        // A row is its pixels, bands fastest.
        const uint64_t rowUnit = p.rowBytes * b.bands, pixels = held * b.bands;
        buffer.resize(t.rowCount * pixels);
        readRows(p, buffer.data(), pixels, block * b.bands * p.bandBlockBytes + t.firstRow * rowUnit + skip * b.bands,
                 rowUnit, pixels, t.rowCount);
        runs.pitch = pixels;
        runs.step = W * b.bands;
        for (uint64_t k = 0; k < b.bands; ++k) runs.band[k] = buffer.data() + k * W;
    } else if (b.mode == 'R' && wholeRows) {
        // A row is its band-rows, band 0 first: whole rows read as they lie.
        const uint64_t rowUnit = p.rowBytes * b.bands;
        buffer.resize(t.rowCount * rowUnit);
        readBytes(p, buffer.data(), block * b.bands * p.bandBlockBytes + t.firstRow * rowUnit, buffer.size());
        runs.pitch = rowUnit;
        for (uint64_t k = 0; k < b.bands; ++k) runs.band[k] = buffer.data() + k * p.rowBytes;
    } else {
        // One run per band read: mode B (a block's bands one after another), S (each band's blocks one after
        // another), and R read over part of its rows.
        const uint64_t run = t.rowCount * held, blockCount = b.blocksAcross * b.blocksDown;
        buffer.resize(run * p.reads.size());
        for (size_t s = 0; s < p.reads.size(); ++s) {
            const uint64_t band = p.reads[s];
            uint64_t from = 0, fromPitch = p.rowBytes;
            if (b.mode == 'R') {
                fromPitch = p.rowBytes * b.bands;
                from = block * b.bands * p.bandBlockBytes + t.firstRow * fromPitch + band * p.rowBytes;
            } else {
                const uint64_t unit = b.mode == 'S' ? band * blockCount + block : block * b.bands + band;
                from = unit * p.bandBlockBytes + t.firstRow * p.rowBytes;
            }
            readRows(p, buffer.data() + s * run, held, from + skip, fromPitch, held, t.rowCount);
            runs.band[band] = buffer.data() + s * run;
        }
        runs.pitch = held;
    }
    if (p.swap) swapElementBytes(buffer.data(), buffer.size() / W, W);
    return runs;
}

void placeBatch(const Plan& p, const Batch& t, const Runs& runs)
{
    const BlockStructure& b = p.blocks;
    const size_t W = p.width, nb = p.picks.size();
    const uint64_t left = t.blockColumn * b.blockWidth;
    const uint64_t x0 = std::max<uint64_t>(p.cols.start, left) - left;
    const uint64_t x1 = std::min<uint64_t>(p.cols.stop, left + b.blockWidth - 1) - left;
    const size_t n = x1 - x0 + 1, j0 = left + x0 - p.cols.start;
    const uint64_t at = x0 - t.firstColumn;  // the first picked column among those held
    const bool pixelRuns = b.mode == 'P';
    std::vector<const uint8_t*> from(nb);
    std::vector<uint8_t*> to(nb);
    for (uint64_t y = 0; y < t.rowCount; ++y) {
        const size_t i = t.blockRow * b.blockHeight + t.firstRow + y - p.rows.start;
        if (p.order == MemoryOrder::C) {
            uint8_t* row = p.out + i * p.outRowBytes + j0 * nb * W;
            if (pixelRuns) {
                pickBands(row, runs.band[0] + y * runs.pitch + at * runs.step, b.bands, p.picks.data(), nb, n, W);
                continue;
            }
            for (size_t o = 0; o < nb; ++o) from[o] = runs.band[p.picks[o]] + y * runs.pitch + at * W;
            interleaveRuns(row, from.data(), nb, n, W);
            continue;
        }
        for (size_t o = 0; o < nb; ++o) to[o] = p.out + ((o * p.nr + i) * p.nc + j0) * W;
        if (pixelRuns) {
            splitRuns(to.data(), runs.band[0] + y * runs.pitch + at * runs.step, b.bands, p.picks.data(), nb, n, W);
            continue;
        }
        for (size_t o = 0; o < nb; ++o) std::memcpy(to[o], runs.band[p.picks[o]] + y * runs.pitch + at * W, n * W);
    }
}

BlockStructure resolvedBlocks(const nitf::Layout& layout)
{
    nitf::Layout l = layout;
    if (l.tileWidth == 0) l.tileWidth = l.imageWidth;
    if (l.tileHeight == 0) l.tileHeight = l.imageHeight;
    return blockStructureOf(l);
}

// The batches of the task of one block: whole block rows (or, where they
// are wide, the columns the region needs) of about kBatchBytes each.
void readBlock(const Plan& p, uint64_t task, std::vector<uint8_t>& buffer)
{
    const BlockStructure& b = p.blocks;
    Batch t;
    t.blockRow = p.firstBlockRow + task / p.blockColumns;
    t.blockColumn = p.firstBlockColumn + task % p.blockColumns;
    const uint64_t top = t.blockRow * b.blockHeight, left = t.blockColumn * b.blockWidth;
    const uint64_t first = std::max<uint64_t>(p.rows.start, top) - top;
    const uint64_t last = std::min<uint64_t>(p.rows.stop, top + b.blockHeight - 1) - top;
    const uint64_t bandsRead = interleavedInFile(b.mode) ? b.bands : p.reads.size();
    t.columnCount = b.blockWidth;
    if (sizeProduct(p.rowBytes, bandsRead) > kWideRowBytes) {
        t.firstColumn = std::max<uint64_t>(p.cols.start, left) - left;
        t.columnCount = std::min<uint64_t>(p.cols.stop, left + b.blockWidth - 1) - left - t.firstColumn + 1;
    }
    const uint64_t rowBytes = t.columnCount * p.width * bandsRead;
    const uint64_t perBatch = std::max<uint64_t>(1, kBatchBytes / rowBytes);
    for (uint64_t y = first; y <= last; y += perBatch) {
        t.firstRow = y;
        t.rowCount = std::min(perBatch, last + 1 - y);
        placeBatch(p, t, readBatch(p, t, buffer));
    }
}

}  // namespace

bool readsRowMajor(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols, MemoryOrder order)
{
    if (order == MemoryOrder::Fortran || rows.incr != 1 || cols.incr != 1) return false;
    const uint16_t bits = toField16(layout.bitsPerSample);
    if (bits != 8 && !copiedAsStored(bits)) return false;
    if (outputClassFor(bits, toField16(layout.pixelType)).refusal != OutputRefusal::None) return false;
    if (layout.planarConfiguration.size() != 1 ||
        std::string("BPRS").find(layout.planarConfiguration[0]) == std::string::npos)
        return false;
    // Whole numbers the module would read the same: anything odd is the module's to refuse.
    for (double v : {layout.imageWidth, layout.imageHeight, layout.samplesPerPixel, layout.tileWidth, layout.tileHeight,
                     layout.offsetStart})
        if (!(v >= 0 && v < 0x1p53) || v != static_cast<double>(static_cast<uint64_t>(v))) return false;
    const BlockStructure b = resolvedBlocks(layout);
    if (b.bands == 0 || b.blockWidth == 0 || b.blockHeight == 0 || b.bitsPerSample != bits) return false;
    if (imageDataBytes(b) == kSaturatedSize || b.bands > 0xFFFF) return false;
    return rows.stop < layout.imageHeight && cols.stop < layout.imageWidth && rows.start <= rows.stop &&
           cols.start <= cols.stop;
}

OrderedArray readRowMajor(const RowMajorRead& q)
{
    Plan p;
    p.blocks = resolvedBlocks(q.layout);
    const BlockStructure& b = p.blocks;
    const uint16_t bits = toField16(q.layout.bitsPerSample);
    p.width = elementBytesForDepth(bits);
    p.dataStart = toOffsetField(q.layout.offsetStart);
    p.rowBytes = b.blockWidth * p.width;
    p.bandBlockBytes = bandBlockFileBytes(b);
    p.picks = q.bands;
    if (p.picks.empty())
        for (uint32_t k = 0; k < b.bands; ++k) p.picks.push_back(k);
    for (uint32_t band : p.picks) {
        if (band >= b.bands)
            throw std::invalid_argument("band " + std::to_string(band) + " (0-based) is not one of the image's " +
                                        std::to_string(b.bands));
        if (std::find(p.reads.begin(), p.reads.end(), band) == p.reads.end()) p.reads.push_back(band);
    }
    p.rows = q.rows;
    p.cols = q.cols;
    p.nr = q.rows.count();
    p.nc = q.cols.count();
    p.order = q.order;
    p.swap = q.toNative && p.width > 1 && nativeByteOrder() != ByteOrder::Big;
    p.path = q.layout.filename;
    const size_t nb = p.picks.size();

    OrderedArray result;
    result.fortran = false;
    result.shape =
        q.order == MemoryOrder::Bands ? std::vector<size_t>{nb, p.nr, p.nc} : std::vector<size_t>{p.nr, p.nc, nb};
    const hzClassID cls = outputClassFor(bits, toField16(q.layout.pixelType)).classId;
    result.type = *elementTypeOf(cls);
    result.order = p.width == 1 || q.toNative ? nativeByteOrder() : ByteOrder::Big;
    result.bitsPerSample = bits;
    const uint64_t bytes = uint64_t(p.nr) * p.nc * nb * p.width;
    p.outRowBytes = uint64_t(p.nc) * nb * p.width;
    hz::Array final;
    if (q.into) {
        const bool window = q.intoRowBytes != 0 && q.order == MemoryOrder::C;
        if (window) p.outRowBytes = q.intoRowBytes;
        const uint64_t room = window ? (p.nr - 1) * q.intoRowBytes + uint64_t(p.nc) * nb * p.width : bytes;
        if (q.intoBytes != room || p.outRowBytes < uint64_t(p.nc) * nb * p.width)
            throw std::invalid_argument("the array to read into holds " + std::to_string(q.intoBytes) +
                                        " bytes, the read gives " + std::to_string(window ? room : bytes));
        p.out = q.into;
    } else {
        const size_t dims[3] = {result.shape[0], result.shape[1], result.shape[2]};
        final = hz::makeNumeric(cls, dims);
        p.out = static_cast<uint8_t*>(hz::dataOf(*final));
    }

    const nitf::RegularFile file = nitf::openRegularFile(p.path);
    if (file.fd < 0)
        throw nitf::Error(error_id::nitfIo,
                          "could not open '" + p.path + "' to read its image data" +
                              (file.error ? " (" + std::generic_category().message(file.error) + ")" : std::string()));
    p.fd = file.fd;
    p.fileBytes = file.size;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{file.fd};
    const uint64_t parallelFrom = std::min(kParallelBytes, parallelReadFromBytes());
    p.firstBlockRow = q.rows.start / b.blockHeight;
    p.firstBlockColumn = q.cols.start / b.blockWidth;
    p.blockRows = q.rows.stop / b.blockHeight - p.firstBlockRow + 1;
    p.blockColumns = q.cols.stop / b.blockWidth - p.firstBlockColumn + 1;
    // A task per block met, each worker reading into a buffer of its own.
    forEachTask<std::vector<uint8_t>>(p.blockRows * p.blockColumns, bytes >= parallelFrom ? poolThreads() : 1,
                                      [&](std::vector<uint8_t>& buffer, uint64_t k) { readBlock(p, k, buffer); });
    if (final) result.storage = hz::takeStorage(*final);
    return result;
}

}  // namespace velkor_embed
