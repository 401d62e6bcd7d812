// embed/row_major_read.cpp
//
// See row_major_read.h. A task is a batch of rows of one block: the bytes
// of those rows of every band the read keeps (one run per band in modes B
// and S, one run of all bands in P and R), read into the worker's buffer,
// swapped to the machine's order while cached, then copied row by row
// into the final array.
#include "embed/row_major_read.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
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

// Rows of a block read per task: about this many bytes (at least one row).
constexpr uint64_t kBatchBytes = uint64_t(1) << 20;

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
    std::vector<uint32_t> reads;  // the file bands read in modes B and S, each once
    AxisRange rows, cols;
    size_t nr = 0, nc = 0;
    MemoryOrder order = MemoryOrder::C;
    uint64_t outRowBytes = 0;  // C order: from one output row to the next
    bool swap = false;         // multi-byte samples turned to the machine's order
    uint8_t* out = nullptr;
    int fd = -1;
    std::string path;
};

bool interleavedInFile(char mode) { return mode == 'P' || mode == 'R'; }

// One task: rows [firstRow, firstRow + rowCount) of block (blockRow, blockColumn), in block coordinates.
struct Batch {
    uint64_t blockRow = 0, blockColumn = 0;
    uint64_t firstRow = 0, rowCount = 0;
};

std::vector<Batch> batchesOf(const Plan& p)
{
    const BlockStructure& b = p.blocks;
    const uint64_t pixelRowBytes = interleavedInFile(b.mode) ? p.rowBytes * b.bands : p.rowBytes * p.reads.size();
    const uint64_t perBatch = std::max<uint64_t>(1, kBatchBytes / std::max<uint64_t>(1, pixelRowBytes));
    std::vector<Batch> batches;
    for (uint64_t br = p.rows.start / b.blockHeight; br <= p.rows.stop / b.blockHeight; ++br) {
        const uint64_t top = br * b.blockHeight;
        const uint64_t first = std::max<uint64_t>(p.rows.start, top) - top;
        const uint64_t last = std::min<uint64_t>(p.rows.stop, top + b.blockHeight - 1) - top;
        for (uint64_t bc = p.cols.start / b.blockWidth; bc <= p.cols.stop / b.blockWidth; ++bc)
            for (uint64_t y = first; y <= last; y += perBatch)
                batches.push_back({br, bc, y, std::min(perBatch, last + 1 - y)});
    }
    return batches;
}

// Reads `count` bytes at `offset` of the image data; bytes past the file's end read as zeros.
void readBytes(const Plan& p, uint8_t* to, uint64_t offset, uint64_t count)
{
    uint64_t done = 0;
    const uint64_t at = p.dataStart + offset;
    while (done < count) {
        const ssize_t n = pread(p.fd, to + done, count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw nitf::Error(error_id::nitfIo, "could not read " + std::to_string(count) + " bytes at offset " +
                                                    std::to_string(at) + " of '" + p.path + "' (" +
                                                    std::generic_category().message(errno) + ")");
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    std::fill(to + done, to + count, uint8_t(0));
}

// Where each file band's rows of the batch lie in the buffer.
struct Runs {
    std::vector<const uint8_t*> band;  // row 0 of each file band (null: not read)
    uint64_t pitch = 0;                // bytes from one row to the next
    uint64_t step = 0;                 // bytes from one sample to the next
};

Runs readBatch(const Plan& p, const Batch& t, std::vector<uint8_t>& buffer)
{
    const BlockStructure& b = p.blocks;
    const uint64_t block = t.blockRow * b.blocksAcross + t.blockColumn;
    Runs runs;
    runs.band.assign(b.bands, nullptr);
    runs.step = p.width;
    if (interleavedInFile(b.mode)) {
        // Mode P: a row is its pixels, bands fastest. Mode R: a row is its band-rows, band 0 first.
        const uint64_t pixelRow = p.rowBytes * b.bands;
        buffer.resize(t.rowCount * pixelRow);
        readBytes(p, buffer.data(), block * b.bands * p.bandBlockBytes + t.firstRow * pixelRow, buffer.size());
        runs.pitch = pixelRow;
        for (uint64_t k = 0; k < b.bands; ++k)
            runs.band[k] = buffer.data() + (b.mode == 'P' ? k * p.width : k * p.rowBytes);
        if (b.mode == 'P') runs.step = p.width * b.bands;
    } else {
        // Mode B: a block's bands one after another. Mode S: each band's blocks one after another.
        const uint64_t run = t.rowCount * p.rowBytes;
        buffer.resize(run * p.reads.size());
        const uint64_t blockCount = b.blocksAcross * b.blocksDown;
        for (size_t s = 0; s < p.reads.size(); ++s) {
            const uint64_t band = p.reads[s];
            const uint64_t unit = b.mode == 'S' ? band * blockCount + block : block * b.bands + band;
            readBytes(p, buffer.data() + s * run, unit * p.bandBlockBytes + t.firstRow * p.rowBytes, run);
            runs.band[band] = buffer.data() + s * run;
        }
        runs.pitch = p.rowBytes;
    }
    if (p.swap) swapElementBytes(buffer.data(), buffer.size() / p.width, p.width);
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
    const bool pixelRuns = b.mode == 'P';
    std::vector<const uint8_t*> from(nb);
    std::vector<uint8_t*> to(nb);
    for (uint64_t y = 0; y < t.rowCount; ++y) {
        const size_t i = t.blockRow * b.blockHeight + t.firstRow + y - p.rows.start;
        if (p.order == MemoryOrder::C) {
            uint8_t* row = p.out + i * p.outRowBytes + j0 * nb * W;
            if (pixelRuns) {
                pickBands(row, runs.band[0] + y * runs.pitch + x0 * runs.step, b.bands, p.picks.data(), nb, n, W);
                continue;
            }
            for (size_t o = 0; o < nb; ++o) from[o] = runs.band[p.picks[o]] + y * runs.pitch + x0 * W;
            interleaveRuns(row, from.data(), nb, n, W);
            continue;
        }
        for (size_t o = 0; o < nb; ++o) to[o] = p.out + ((o * p.nr + i) * p.nc + j0) * W;
        if (pixelRuns) {
            splitRuns(to.data(), runs.band[0] + y * runs.pitch + x0 * runs.step, b.bands, p.picks.data(), nb, n, W);
            continue;
        }
        for (size_t o = 0; o < nb; ++o) std::memcpy(to[o], runs.band[p.picks[o]] + y * runs.pitch + x0 * W, n * W);
    }
}

BlockStructure resolvedBlocks(const nitf::Layout& layout)
{
    nitf::Layout l = layout;
    if (l.tileWidth == 0) l.tileWidth = l.imageWidth;
    if (l.tileHeight == 0) l.tileHeight = l.imageHeight;
    return blockStructureOf(l);
}

// Runs every batch on `threads` workers, each with a buffer of its own;
// the lowest failing batch's error is thrown, as a serial read meets it.
void readBatches(const Plan& p, const std::vector<Batch>& batches, size_t threads)
{
    std::atomic<size_t> next{0}, firstFailure{batches.size()};
    std::exception_ptr failure;
    std::mutex failureMutex;
    runParallel(std::min(threads, batches.size()), [&](size_t) {
        std::vector<uint8_t> buffer;
        for (size_t k; (k = next.fetch_add(1)) < batches.size() && k < firstFailure.load();) {
            try {
                placeBatch(p, batches[k], readBatch(p, batches[k], buffer));
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (k < firstFailure.load()) {
                    firstFailure = k;
                    failure = std::current_exception();
                }
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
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
    for (uint32_t band : p.picks)
        if (std::find(p.reads.begin(), p.reads.end(), band) == p.reads.end()) p.reads.push_back(band);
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
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{file.fd};
    const uint64_t parallelFrom = std::min(kParallelBytes, parallelReadFromBytes());
    readBatches(p, batchesOf(p), bytes >= parallelFrom ? poolThreads() : 1);
    if (final) result.storage = hz::takeStorage(*final);
    return result;
}

}  // namespace velkor_embed
