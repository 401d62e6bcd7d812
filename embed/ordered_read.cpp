// embed/ordered_read.cpp
//
// See ordered_read.h. The read is cut into pieces of whole blocks of about
// a megabyte of output (kPieceBytes), each read by one module call into a
// buffer the thread reuses, swapped while it is in cache and transposed
// straight into its place in the final array. A piece arrives as band
// planes, rows fastest; the final array's rows (C order: one row of
// pixels, bands fastest; bands first: one row of one band) are filled with
// 16-byte square transposes whose source columns are any of the piece's
// (band, column) runs, so C order needs no second interleaving pass.
#include "embed/ordered_read.h"

#include "host/error_identifiers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "embed/block_runs.h"
#include "embed/parallel_read.h"
#include "embed/pool.h"
#include "embed/stripes.h"
#include "host/layout_contract.h"
#include "host/transpose.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkor_embed {
namespace {

// Reads of this much output and more (or from the split reads' size, when
// a test sets it lower) spread their pieces over the pool.
constexpr uint64_t kParallelPiecesBytes = uint64_t(16) << 20;

// Where a piece's planes go: the final array's geometry.
struct Target {
    uint8_t* data = nullptr;
    MemoryOrder order = MemoryOrder::C;
    size_t rows = 0, cols = 0, bands = 0;  // of the final array
};

// A piece as the module gives it: one plane per kept band, rows fastest.
struct PiecePlanes {
    std::vector<const uint8_t*> planes;
    size_t rows = 0, cols = 0;          // of the piece
    size_t firstRow = 0, firstCol = 0;  // its first row and column in the final array
};

template <unsigned W>
void copyFortranColumns(const PiecePlanes& s, const Target& t)
{
    for (size_t b = 0; b < s.planes.size(); ++b)
        for (size_t c = 0; c < s.cols; ++c)
            std::memcpy(t.data + (s.firstRow + t.rows * (s.firstCol + c + t.cols * b)) * W,
                        s.planes[b] + s.rows * c * W, s.rows * W);
}

// Bytes of one staged row: a square's destination rows are gathered this
// wide before they are written out.
constexpr size_t kStagedRowBytes = 256;

// A staged row written to the final array: with stores that bypass the
// cache where it lines up (the final array is written once and not read
// back here), else copied.
void writeRow(uint8_t* to, const uint8_t* from, size_t bytes)
{
#if defined(__SSE2__)
    if (reinterpret_cast<uintptr_t>(to) % 16 == 0 && bytes % 16 == 0) {
        for (size_t i = 0; i < bytes; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(from + i)));
        return;
    }
#endif
    std::memcpy(to, from, bytes);
}

// The transpose of `rows` x `runs.size()`: run k (rows consecutive
// elements) becomes element k of every destination row, destination row r
// starting at rowStart(r). Whole squares go through the 16-byte kernels,
// four squares down a run at a time (each 64-byte line of a run is used
// whole while it is in cache), into a staging buffer whose rows are then
// written out whole: the final array's rows often lie a multiple of 4 KiB
// apart, and squares stored straight into them would keep evicting each
// other from the first-level cache.
template <unsigned W, typename RowStart>
void transposeRuns(size_t rows, const std::vector<const uint8_t*>& runs, const RowStart& rowStart)
{
    constexpr size_t T = kSquareSide<W>, Down = 4 * T, Across = kStagedRowBytes / W;
    alignas(64) uint8_t staged[Down][kStagedRowBytes];
    const size_t n = runs.size(), whole = n / T * T;
    size_t r = 0;
    for (; r + T <= rows;) {
        const size_t here = std::min(Down, (rows - r) / T * T);
        for (size_t k0 = 0; k0 < whole; k0 += Across) {
            const size_t k1 = std::min(whole, k0 + Across);
            for (size_t k = k0; k < k1; k += T)
                for (size_t d = 0; d < here; d += T)
                    transposeSquare<W>(runs.data() + k, (r + d) * W,
                                       [&](unsigned j) { return staged[d + j] + (k - k0) * W; });
            for (size_t j = 0; j < here; ++j) writeRow(rowStart(r + j) + k0 * W, staged[j], (k1 - k0) * W);
        }
        for (size_t j = 0; j < here; ++j)
            for (size_t k = whole; k < n; ++k) std::memcpy(rowStart(r + j) + k * W, runs[k] + (r + j) * W, W);
        r += here;
    }
    for (; r < rows; ++r) {
        uint8_t* start = rowStart(r);
        for (size_t k = 0; k < n; ++k) std::memcpy(start + k * W, runs[k] + r * W, W);
    }
}

// Copies every plane of the piece into the final array: band after band
// for bands first (each band's rows one transpose), every band at once for
// C order (a row's runs are its columns' samples in pixel order).
template <unsigned W>
void placePiece(const PiecePlanes& s, const Target& t)
{
    if (t.order == MemoryOrder::Fortran) return copyFortranColumns<W>(s, t);
    const size_t nb = s.planes.size();
    std::vector<const uint8_t*> runs;
    if (t.order == MemoryOrder::Bands) {
        runs.resize(s.cols);
        for (size_t b = 0; b < nb; ++b) {
            for (size_t c = 0; c < s.cols; ++c) runs[c] = s.planes[b] + s.rows * c * W;
            transposeRuns<W>(s.rows, runs, [&](size_t r) {
                return t.data + ((b * t.rows + s.firstRow + r) * t.cols + s.firstCol) * W;
            });
        }
        return;
    }
    runs.resize(s.cols * nb);
    for (size_t c = 0; c < s.cols; ++c)
        for (size_t b = 0; b < nb; ++b) runs[c * nb + b] = s.planes[b] + s.rows * c * W;
    transposeRuns<W>(s.rows, runs,
                     [&](size_t r) { return t.data + ((s.firstRow + r) * t.cols + s.firstCol) * nb * W; });
}

void placePieceOf(const PiecePlanes& s, const Target& t, size_t width)
{
    switch (width) {
    case 1: placePiece<1>(s, t); break;
    case 2: placePiece<2>(s, t); break;
    case 4: placePiece<4>(s, t); break;
    default: placePiece<8>(s, t); break;
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed stores are seen before the piece counts as placed
#endif
}

}  // namespace

nitf::Layout singleBandLayout(const nitf::Layout& layout, uint32_t band)
{
    BlockStructure b = blockStructureOf(layout);
    b.mode = 'S';
    b.bands = 1;
    nitf::Layout one = layout;
    one.samplesPerPixel = 1;
    one.offsetStart = layout.offsetStart + static_cast<double>(band) * static_cast<double>(imageDataBytes(b));
    return one;
}

OrderedArray orderedArrayOf(ModuleOutput&& out)
{
    OrderedArray a;
    a.type = *out.type;
    a.order = out.order;
    a.bitsPerSample = out.bitsPerSample;
    a.shape = {1, 1, 1};
    for (size_t d = 0; d < out.shape.size() && d < 3; ++d) a.shape[d] = out.shape[d];
    a.storage = hz::takeStorage(*out.array);
    return a;
}

namespace {

// What a request reads: the kept bands and whether each is read alone.
struct BandPlan {
    std::vector<uint32_t> bands;  // 0-based, in output order
    bool every = true;            // every band, in file order
    bool oneByOne = false;        // mode S: each kept band from its own run of blocks
};

BandPlan bandPlanOf(const OrderedReadRequest& q)
{
    BandPlan p;
    p.bands = q.bands;
    p.every = p.bands.empty();
    for (uint32_t b = 0; p.every && b < static_cast<uint32_t>(q.layout.samplesPerPixel); ++b) p.bands.push_back(b);
    p.oneByOne = !p.every && q.bandsApart;
    return p;
}

ModuleOutput callFor(const OrderedReadRequest& q, const nitf::Layout& layout, const AxisRange& rows,
                     const AxisRange& cols)
{
    ModuleOutput out = q.readRegion(layout, rows, cols);
    if (q.afterCall) q.afterCall();
    if (q.toNative) swapToNative(out);
    return out;
}

// One piece of the read: whole blocks along both axes, so no block is read
// by two pieces.
struct Piece {
    AxisStripe rows, cols;
};

// Pieces of about `pieceBytes` of output as read: block rows first (as many
// as keep one block column's output within the budget), then the columns of
// each group of rows.
std::vector<Piece> planPieces(const OrderedReadRequest& q, uint64_t bytesPerSample, uint64_t pieceBytes)
{
    const auto blockWidth = static_cast<uint64_t>(q.layout.tileWidth);
    const uint64_t blockColumns = std::min<uint64_t>(q.cols.count(), std::max<uint64_t>(1, blockWidth / q.cols.incr));
    std::vector<Piece> pieces;
    for (const AxisStripe& rows :
         planStripes(q.rows, static_cast<uint64_t>(q.layout.tileHeight), blockColumns * bytesPerSample, pieceBytes))
        for (const AxisStripe& cols : planStripes(q.cols, blockWidth, rows.range.count() * bytesPerSample, pieceBytes))
            pieces.push_back({rows, cols});
    return pieces;
}

std::vector<ModuleOutput> readPiece(const OrderedReadRequest& q, const BandPlan& p, const Piece& piece)
{
    std::vector<ModuleOutput> outputs;
    if (!p.oneByOne) outputs.push_back(callFor(q, q.layout, piece.rows.range, piece.cols.range));
    else
        for (uint32_t b : p.bands)
            outputs.push_back(callFor(q, singleBandLayout(q.layout, b), piece.rows.range, piece.cols.range));
    return outputs;
}

void describeFrom(const ModuleOutput& first, OrderedArray& result)
{
    result.type = *first.type;
    result.order = first.order;
    result.bitsPerSample = first.bitsPerSample;
}

// The final array, of the first piece's class (1-bit output's storage
// kept as bytes of the same size).
hz::Array finalArrayFor(const ModuleOutput& first, OrderedArray& result)
{
    describeFrom(first, result);
    const size_t dims[3] = {result.shape[0], result.shape[1], result.shape[2]};
    const hzClassID cls = hz::classOf(*first.array);
    return hz::makeNumeric(cls == hzLOGICAL_CLASS ? hzUINT8_CLASS : cls, dims);
}

PiecePlanes planesOf(const std::vector<ModuleOutput>& outputs, const BandPlan& p, const Piece& piece,
                     size_t elementBytes)
{
    PiecePlanes planes;
    planes.rows = piece.rows.range.count();
    planes.cols = piece.cols.range.count();
    planes.firstRow = piece.rows.firstOutput;
    planes.firstCol = piece.cols.firstOutput;
    const size_t planeBytes = planes.rows * planes.cols * elementBytes;
    for (size_t i = 0; i < p.bands.size(); ++i) {
        const ModuleOutput& out = outputs[p.oneByOne ? i : 0];
        const size_t at = p.oneByOne ? 0 : size_t(p.bands[i]) * planeBytes;
        if (hz::bytesOf(*out.array) < at + planeBytes)
            throw hz::Error(error_id::readRunOutput,
                            "the module returned fewer elements than a piece of the read holds");
        planes.planes.push_back(static_cast<const uint8_t*>(hz::dataOf(*out.array)) + at);
    }
    return planes;
}

// A lone piece (a small read, or an image of one block) placed by groups of
// columns on the pool's threads.
void placeOnPool(const PiecePlanes& s, const Target& t, size_t width, size_t threads)
{
    const size_t wanted = std::min<size_t>(threads, std::max<size_t>(1, s.cols / 64));
    const size_t per = ceilDivide(s.cols, wanted);
    runParallel(ceilDivide(s.cols, per), [&](size_t g) {
        PiecePlanes part = s;
        const size_t c0 = g * per;
        part.cols = std::min(s.cols, c0 + per) - c0;
        part.firstCol += c0;
        for (const uint8_t*& plane : part.planes) plane += c0 * s.rows * width;
        placePieceOf(part, t, width);
    });
}

}  // namespace

OrderedArray readOrdered(const OrderedReadRequest& q)
{
    const BandPlan plan = bandPlanOf(q);
    const size_t nr = q.rows.count(), nc = q.cols.count(), nb = plan.bands.size();
    OrderedArray result;
    result.fortran = q.order == MemoryOrder::Fortran;
    result.shape = q.order == MemoryOrder::Bands ? std::vector<size_t>{nb, nr, nc} : std::vector<size_t>{nr, nc, nb};
    if (q.order == MemoryOrder::Fortran && plan.every && !q.into) {
        OrderedArray whole = orderedArrayOf(callFor(q, q.layout, q.rows, q.cols));
        whole.shape = result.shape;
        return whole;
    }
    const size_t width = std::max<size_t>(1, elementBytesForDepth(toField16(q.layout.bitsPerSample)));
    const uint64_t readBands = plan.oneByOne ? nb : static_cast<uint64_t>(q.layout.samplesPerPixel);
    const std::vector<Piece> pieces = planPieces(q, readBands * width, q.stripeBytes);
    // A small read (a window) stays on the calling thread, as one module
    // call of it would: reads from many threads then each keep to one.
    const uint64_t parallelFrom = std::min(kParallelPiecesBytes, parallelReadFromBytes());
    const size_t threads = uint64_t(nr) * nc * readBands * width >= parallelFrom ? poolThreads() : 1;
    // The first piece says the class of the final array; the others are
    // read and placed on the pool, about one piece per thread in flight.
    const hz::StorageReuse reuse;
    hz::Array final;
    Target target;
    size_t bytes = 0;
    {
        const std::vector<ModuleOutput> first = readPiece(q, plan, pieces[0]);
        bytes = first.front().type->bytes;
        if (q.into) {
            if (q.intoBytes != uint64_t(nr) * nc * nb * bytes)
                throw std::invalid_argument("the array to read into holds " + std::to_string(q.intoBytes) +
                                            " bytes, the read gives " + std::to_string(uint64_t(nr) * nc * nb * bytes));
            describeFrom(first.front(), result);
        } else {
            final = finalArrayFor(first.front(), result);
        }
        target = Target{q.into ? q.into : static_cast<uint8_t*>(hz::dataOf(*final)), q.order, nr, nc, nb};
        const PiecePlanes planes = planesOf(first, plan, pieces[0], bytes);
        if (pieces.size() == 1) placeOnPool(planes, target, bytes, threads);
        else placePieceOf(planes, target, bytes);
    }
    // Each thread keeps its module outputs' storage for its next piece (hz::StorageReuse).
    if (pieces.size() > 1)
        forEachTask<hz::StorageReuse>(pieces.size() - 1, threads, [&](hz::StorageReuse&, uint64_t i) {
            const Piece& piece = pieces[i + 1];
            placePieceOf(planesOf(readPiece(q, plan, piece), plan, piece, bytes), target, bytes);
        });
    if (final) result.storage = hz::takeStorage(*final);
    return result;
}

}  // namespace velkor_embed
