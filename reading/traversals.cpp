// reading/traversals.cpp
//
// The four walks of the image data in file order. Each makes its geometry,
// creates the output, takes one buffer sized to its read unit, and then
// reads every unit that may hold wanted pixels and passes every other one.
// The walk keeps the running offset of the next unit and where the stream
// stands; a read seeks to the absolute running offset only when the two
// differ (after passed units, or a read that came back short). Wanted units
// that follow one another are read back to back with no seek, a run of
// passed units costs one seek, and the position can never drift.
//
// Offsets and sizes are 64-bit: image data past 4 GiB is read where it lies.
//
// The scatter goes through the run mover of the call's depth, chosen once
// in beginWalk like the unpacker; the per-sample routines serve a depth
// without a mover (none passes checkBitDepth).
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "output/output_array.h"
#include "reading/read_image.h"
#include "reading/scatter.h"
#include "request/input_file.h"

namespace {

constexpr uint64_t kUnknownPosition = UINT64_MAX;

bool seekTo(uint64_t offset) { return fseeko(inputFile, static_cast<off_t>(offset), SEEK_SET) == 0; }

bool outputIsEmpty(const hzArray* output)
{
    const size_t* dims = output->get_dimensions();
    return dims[0] == 0 || dims[1] == 0 || dims[2] == 0;
}

// What every traversal holds while it walks.
struct Walk {
    BlockGeometry* geometry;
    hzArray* output;
    uint8_t* buffer;
    uint64_t offset;    // where the next unit begins in the file
    uint64_t streamAt;  // where the stream stands, or kUnknownPosition
    uint64_t fileEnd;   // size of the input file when the walk began
    RunMover mover;
};

using UnitSize = uint64_t (*)(const ImageDescriptor*, const BlockGeometry*);

// Geometry, then output (which may raise for the sample format), then the
// buffer, then the seek to the start of the image data.
Walk beginWalk(const ImageDescriptor* d, const RegionOfInterest* region, UnitSize unitBytes)
{
    Walk w;
    w.geometry = makeBlockGeometry(d);
    w.output = createOutputArray(region, d);
    w.buffer = allocateBlockBuffer(unitBytes(d, w.geometry));
    w.offset = d->offsetStart;
    w.mover = chooseRunMover(d->bitsPerSample);
    struct stat info;
    w.fileEnd = fstat(fileno(inputFile), &info) == 0 ? static_cast<uint64_t>(info.st_size) : UINT64_MAX;
    w.streamAt = seekTo(w.offset) ? w.offset : kUnknownPosition;
    return w;
}

// Reads the next unit. Bytes that never arrive (a file that ends early, a
// failed seek or read) read as zeros, never as the previous unit's bytes,
// and the unit after a short one is sought at its own offset.
void readUnit(Walk& w, uint8_t* buffer, uint64_t bytes)
{
    size_t got = 0;
    if (w.streamAt == w.offset || seekTo(w.offset)) got = std::fread(buffer, 1, bytes, inputFile);
    if (got < bytes) std::memset(buffer + got, 0, bytes - got);
    w.offset += bytes;
    w.streamAt = got == bytes ? w.offset : kUnknownPosition;
}

// Passes units without reading them; the next read seeks past them.
void passUnits(Walk& w, uint64_t bytes) { w.offset += bytes; }

hzArray* endWalk(Walk& w)
{
    hzFree(w.buffer);
    hzFree(w.geometry);
    return w.output;
}

// Modes B and S: one band-block in the buffer.
void scatterBandBlockWith(const Walk& w, uint32_t col, uint32_t row, uint32_t band, const ImageDescriptor* d,
                          const RegionOfInterest* region)
{
    if (w.mover)
        scatterBandBlockRuns(w.output, w.buffer, w.geometry->bandBlockBytes, col, row, band, d, region, w.geometry,
                             w.mover);
    else
        scatterBandBlock(w.output, w.buffer, col, row, band, d, region, w.geometry);
}

uint64_t bandBlockUnit(const ImageDescriptor*, const BlockGeometry* g) { return g->bandBlockBytes; }

uint64_t pixelBlockUnit(const ImageDescriptor* d, const BlockGeometry* g)
{
    return sizeProduct(d->samplesPerPixel, g->bandBlockBytes);
}

// Every band-row begins on a whole byte.
uint64_t bandRowUnit(const ImageDescriptor* d, const BlockGeometry* g)
{
    return packedBytes(sizeProduct(d->bitsPerSample, g->blockWidth));
}

// Offsets only grow, so once a unit begins at or past the end of the file
// every later one does too: they would all read as zeros, which the fresh
// output already holds. Stopping there keeps a layout that claims far more
// blocks than the file has from walking them all.
bool pastEndOfFile(const Walk& w) { return w.offset >= w.fileEnd; }

}  // namespace

hzArray* readBandInterleavedByBlock(const ImageDescriptor* d, const RegionOfInterest* region)
{
    Walk w = beginWalk(d, region, bandBlockUnit);
    const BlockGeometry* g = w.geometry;
    const uint64_t blockBytes = sizeProduct(d->samplesPerPixel, g->bandBlockBytes);
    if (!outputIsEmpty(w.output)) {
        for (uint64_t row = 0; row < d->imageHeight; row += g->blockHeight) {
            for (uint64_t col = 0; col < d->imageWidth; col += g->blockWidth) {
                if (pastEndOfFile(w)) return endWalk(w);
                if (!blockIntersectsRegion(uint32_t(col), uint32_t(row), region, g)) {
                    passUnits(w, blockBytes);
                    continue;
                }
                for (uint32_t band = 0; band < d->samplesPerPixel; ++band) {
                    readUnit(w, w.buffer, g->bandBlockBytes);
                    scatterBandBlockWith(w, uint32_t(col), uint32_t(row), band, d, region);
                }
            }
        }
    }
    return endWalk(w);
}

hzArray* readBandSequential(const ImageDescriptor* d, const RegionOfInterest* region)
{
    Walk w = beginWalk(d, region, bandBlockUnit);
    const BlockGeometry* g = w.geometry;
    if (!outputIsEmpty(w.output)) {
        // The offset runs on from one band's pass to the next.
        for (uint32_t band = 0; band < d->samplesPerPixel; ++band) {
            for (uint64_t row = 0; row < d->imageHeight; row += g->blockHeight) {
                for (uint64_t col = 0; col < d->imageWidth; col += g->blockWidth) {
                    if (pastEndOfFile(w)) return endWalk(w);
                    if (!blockIntersectsRegion(uint32_t(col), uint32_t(row), region, g)) {
                        passUnits(w, g->bandBlockBytes);
                        continue;
                    }
                    readUnit(w, w.buffer, g->bandBlockBytes);
                    scatterBandBlockWith(w, uint32_t(col), uint32_t(row), band, d, region);
                }
            }
        }
    }
    return endWalk(w);
}

hzArray* readBandInterleavedByPixel(const ImageDescriptor* d, const RegionOfInterest* region)
{
    Walk w = beginWalk(d, region, pixelBlockUnit);
    const BlockGeometry* g = w.geometry;
    const uint64_t blockBytes = pixelBlockUnit(d, g);
    if (!outputIsEmpty(w.output)) {
        for (uint64_t row = 0; row < d->imageHeight; row += g->blockHeight) {
            for (uint64_t col = 0; col < d->imageWidth; col += g->blockWidth) {
                if (pastEndOfFile(w)) return endWalk(w);
                if (!blockIntersectsRegion(uint32_t(col), uint32_t(row), region, g)) {
                    passUnits(w, blockBytes);
                    continue;
                }
                readUnit(w, w.buffer, blockBytes);
                if (w.mover)
                    scatterPixelBlockRuns(w.output, w.buffer, blockBytes, uint32_t(col), uint32_t(row), d, region, g,
                                          w.mover);
                else
                    scatterPixelBlock(w.output, w.buffer, uint32_t(col), uint32_t(row), d, region, g);
            }
        }
    }
    return endWalk(w);
}

// Mode R reads one band-row at a time. Scattered one row at a time, each
// output column would take a single element per read, and with a column
// stride of a power of two every column lands in the same cache sets: the
// writes would miss on every element. So the rows of a wanted block are
// read into a batch on the stack, every band of each (the reads themselves
// are the same: one per band-row, at the same offsets), and moved
// together once the batch is full, the block ends or the walk stops.
constexpr uint64_t kRowBatchBytes = uint64_t(48) << 10;
constexpr uint64_t kRowBatchMaxRows = 64;

namespace {

struct RowBatch {
    uint8_t* rows;        // the batch on the traversal's stack
    uint64_t capacity;    // rows it holds; 0 when rows are moved one by one
    uint64_t count = 0;
    uint32_t firstRow = 0;
    uint32_t firstColumn = 0;
};

// A batch needs band-rows that begin on sample boundaries of the batch and
// room for at least two rows.
uint64_t rowBatchCapacity(const Walk& w, const ImageDescriptor* d, uint64_t rowBytes, uint64_t pixelRowBytes)
{
    if (!w.mover || pixelRowBytes == 0 || rowBytes > UINT64_MAX / 8 || (rowBytes * 8) % d->bitsPerSample != 0)
        return 0;
    const uint64_t rows = std::min(kRowBatchMaxRows, kRowBatchBytes / pixelRowBytes);
    return rows >= 2 ? rows : 0;
}

void flushRows(const Walk& w, RowBatch& b, uint64_t rowBytes, const ImageDescriptor* d,
               const RegionOfInterest* region)
{
    if (b.count == 0) return;
    scatterBandRowBatchRuns(w.output, b.rows, b.count * d->samplesPerPixel * rowBytes, b.firstColumn, b.firstRow,
                            uint32_t(b.count), rowBytes, d, region, w.geometry, w.mover);
    b.count = 0;
}

}  // namespace

hzArray* readBandInterleavedByRow(const ImageDescriptor* d, const RegionOfInterest* region)
{
    Walk w = beginWalk(d, region, bandRowUnit);
    const BlockGeometry* g = w.geometry;
    const uint64_t rowBytes = bandRowUnit(d, g);
    const uint64_t pixelRowBytes = sizeProduct(d->samplesPerPixel, rowBytes);
    // A block is its rows of whole-byte band-rows, read or passed alike, so
    // reading and skipping never disagree about where the next block starts.
    const uint64_t blockBytes = sizeProduct(g->blockHeight, pixelRowBytes);
    alignas(16) uint8_t batchRows[kRowBatchBytes];
    RowBatch batch{batchRows, rowBatchCapacity(w, d, rowBytes, pixelRowBytes)};
    auto stop = [&] {
        flushRows(w, batch, rowBytes, d, region);
        return endWalk(w);
    };
    if (!outputIsEmpty(w.output)) {
        for (uint64_t row = 0; row < d->imageHeight; row += g->blockHeight) {
            for (uint64_t col = 0; col < d->imageWidth; col += g->blockWidth) {
                if (pastEndOfFile(w)) return stop();
                if (!blockIntersectsRegion(uint32_t(col), uint32_t(row), region, g)) {
                    passUnits(w, blockBytes);
                    continue;
                }
                // Rows past the image in the bottom block row are filler,
                // passed like the rows off the grid.
                const uint64_t rowsInImage = std::min<uint64_t>(g->blockHeight, d->imageHeight - row);
                batch.firstColumn = uint32_t(col);
                for (uint64_t r = row; r < row + rowsInImage; ++r) {
                    if (pastEndOfFile(w)) return stop();
                    if (!onGrid(uint32_t(r), region->rowStart, region->rowStop, region->rowIncr)) {
                        passUnits(w, pixelRowBytes);
                        continue;
                    }
                    if (batch.capacity) {
                        // Wanted rows are consecutive grid rows: consecutive output rows.
                        if (batch.count == 0) batch.firstRow = uint32_t(r);
                        uint8_t* slot = batch.rows + batch.count * pixelRowBytes;
                        for (uint32_t band = 0; band < d->samplesPerPixel; ++band) readUnit(w, slot + band * rowBytes, rowBytes);
                        if (++batch.count == batch.capacity) flushRows(w, batch, rowBytes, d, region);
                        continue;
                    }
                    for (uint32_t band = 0; band < d->samplesPerPixel; ++band) {
                        readUnit(w, w.buffer, rowBytes);
                        if (w.mover)
                            scatterBandRowRuns(w.output, w.buffer, rowBytes, uint32_t(col), band, uint32_t(r), d,
                                               region, g, w.mover);
                        else
                            scatterBandRow(w.output, w.buffer, uint32_t(col), band, uint32_t(r), d, region, g);
                    }
                }
                flushRows(w, batch, rowBytes, d, region);
                passUnits(w, sizeProduct(g->blockHeight - rowsInImage, pixelRowBytes));
            }
        }
    }
    return stop();
}
