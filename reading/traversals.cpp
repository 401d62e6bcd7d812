// reading/traversals.cpp
//
// The four walks of the image data in file order, written as one: the walk
// makes the geometry, creates the output, takes one buffer for its read
// unit, and then visits, in file order, only the blocks that meet the
// region; each traversal says what one visit reads and scatters. The walk
// keeps the offset of the next unit and where the stream stands; a read
// seeks to the absolute offset only when the two differ (after passed
// units, or a read that came back short). Wanted units that follow one
// another are read back to back with no seek; every run of passed units,
// whole block rows outside the region included, costs one seek and no step
// of its own, and the position can never drift.
//
// Offsets only grow, so once a unit begins at or past the end of the file
// every later one does too: they would all read as zeros, which the fresh
// output already holds. The walk ends there, inside a block as well, and
// after the last block that meets the region. A layout that claims far more
// than the file has costs what the file holds, not what it claims.
//
// Offsets and sizes are 64-bit: image data past 4 GiB is read where it lies.
// The scatter goes through the run mover of the call's depth (every depth
// checkBitDepth admits has one); the per-sample routines are the reference
// the movers are tested against, not used here.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "output/output_array.h"
#include "reading/block_walk.h"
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

// `base` plus `bytes`, held at UINT64_MAX: past every file's end.
uint64_t offsetAfter(uint64_t base, uint64_t bytes) { return bytes > UINT64_MAX - base ? UINT64_MAX : base + bytes; }

using UnitSize = uint64_t (*)(const ImageDescriptor*, const BlockGeometry*);

// What every traversal holds while it walks.
struct Walk {
    const ImageDescriptor* d;
    const RegionOfInterest* region;
    BlockGeometry* geometry;
    hzArray* output;
    uint8_t* buffer;
    uint64_t bufferBytes;  // room in the buffer: the unit, or less when the file cannot fill it
    uint64_t offset;       // where the next unit begins in the file
    uint64_t streamAt;     // where the stream stands, or kUnknownPosition
    uint64_t fileEnd;      // size of the input file when the walk began
    RunMover mover;
};

// The buffer needs the unit's bytes the file can still supply (from the
// image data on) and the unit's bytes the scatter looks at; everything
// else of a unit lies past the end of the file and reads as zeros. So a
// layout claiming gigabyte blocks over a small file takes a small buffer.
uint64_t bufferRoom(uint64_t unitBytes, uint64_t imageBytes, uint64_t fileSupplies)
{
    return std::min(unitBytes, std::max(fileSupplies, imageBytes));
}

// Geometry, then output (which may raise for the sample format), then the
// buffer, then the seek to the start of the image data. A unit the 32-bit
// allocator cannot be asked for is refused with its own size whatever the
// file holds: that refusal belongs to the layout.
Walk beginWalk(const ImageDescriptor* d, const RegionOfInterest* region, UnitSize unitBytes, UnitSize imageBytes)
{
    Walk w;
    w.d = d;
    w.region = region;
    w.geometry = makeBlockGeometry(d);
    w.output = createOutputArray(region, d);
    w.offset = d->offsetStart;
    struct stat info;
    w.fileEnd = fstat(fileno(inputFile), &info) == 0 ? static_cast<uint64_t>(info.st_size) : UINT64_MAX;
    const uint64_t unit = unitBytes(d, w.geometry);
    const uint64_t supplies = w.fileEnd > w.offset ? w.fileEnd - w.offset : 0;
    w.bufferBytes = unit > UINT32_MAX ? unit : bufferRoom(unit, imageBytes(d, w.geometry), supplies);
    w.buffer = static_cast<uint8_t*>(allocateOrRaise(w.bufferBytes));
    w.mover = chooseRunMover(d->bitsPerSample);
    w.streamAt = seekTo(w.offset) ? w.offset : kUnknownPosition;
    return w;
}

bool pastEndOfFile(const Walk& w) { return w.offset >= w.fileEnd; }

// Reads the unit of `bytes` at the walk's offset into `target`, which has
// room for `room` of them (the rest of the unit lies past the end of the
// file); returns the bytes it holds. Bytes that never arrive (a file that
// ends early, a failed seek or read) read as zeros, never as the previous
// unit's bytes, and the unit after a short one is sought at its own offset.
uint64_t readUnit(Walk& w, uint8_t* target, uint64_t bytes, uint64_t room)
{
    const uint64_t asked = std::min(bytes, room);
    size_t got = 0;
    if (w.streamAt == w.offset || seekTo(w.offset)) got = std::fread(target, 1, asked, inputFile);
    if (got < asked) std::memset(target + got, 0, asked - got);
    w.offset += bytes;
    w.streamAt = got == bytes ? w.offset : kUnknownPosition;
    return asked;
}

hzArray* endWalk(Walk& w)
{
    hzFree(w.buffer);
    hzFree(w.geometry);
    return w.output;
}

// The one block loop. Blocks lie in file order, `blockBytes` each; mode S
// lays the grid down once per band (`passes`), each pass after the last.
// visit(column, row, pass) finds the walk's offset at the block's first
// byte and returns false to end the walk.
template <typename VisitBlock>
hzArray* walkBlocks(Walk& w, uint64_t blockBytes, uint32_t passes, VisitBlock visit)
{
    const ImageDescriptor* d = w.d;
    const RegionOfInterest* region = w.region;
    const BlockGeometry* g = w.geometry;
    if (outputIsEmpty(w.output)) return endWalk(w);
    const BlockSpan rows = blocksMeeting(region->rowStart, region->rowStop, g->blockHeight);
    const BlockSpan columns = blocksMeeting(region->colStart, region->colStop, g->blockWidth);
    const uint64_t across = blocksAlong(d->imageWidth, g->blockWidth);
    const uint64_t passBytes =
        sizeProduct(sizeProduct(across, blocksAlong(d->imageHeight, g->blockHeight)), blockBytes);
    for (uint32_t pass = 0; pass < passes; ++pass) {
        const uint64_t passStart = offsetAfter(d->offsetStart, sizeProduct(pass, passBytes));
        const bool walkedAll = forEachBlock(rows, columns, across, g, [&](uint32_t col, uint32_t row, uint64_t index) {
            w.offset = offsetAfter(passStart, sizeProduct(index, blockBytes));
            return !pastEndOfFile(w) && visit(col, row, pass);
        });
        if (!walkedAll) break;
    }
    return endWalk(w);
}

}  // namespace

hzArray* readBandInterleavedByBlock(const ImageDescriptor* d, const RegionOfInterest* region)
{
    Walk w = beginWalk(d, region, bandBlockUnitBytes, bandBlockImageBytes);
    const BlockGeometry* g = w.geometry;
    // A block is its bands' band-blocks, one after another.
    return walkBlocks(w, pixelBlockUnitBytes(d, g), 1, [&](uint32_t col, uint32_t row, uint32_t) {
        for (uint32_t band = 0; band < d->samplesPerPixel; ++band) {
            if (pastEndOfFile(w)) return false;
            const uint64_t held = readUnit(w, w.buffer, g->bandBlockBytes, w.bufferBytes);
            scatterBandBlockRuns(w.output, w.buffer, held, col, row, band, d, region, g, w.mover);
        }
        return true;
    });
}

hzArray* readBandSequential(const ImageDescriptor* d, const RegionOfInterest* region)
{
    Walk w = beginWalk(d, region, bandBlockUnitBytes, bandBlockImageBytes);
    const BlockGeometry* g = w.geometry;
    // One pass over the grid per band.
    return walkBlocks(w, g->bandBlockBytes, d->samplesPerPixel, [&](uint32_t col, uint32_t row, uint32_t band) {
        const uint64_t held = readUnit(w, w.buffer, g->bandBlockBytes, w.bufferBytes);
        scatterBandBlockRuns(w.output, w.buffer, held, col, row, band, d, region, g, w.mover);
        return true;
    });
}

hzArray* readBandInterleavedByPixel(const ImageDescriptor* d, const RegionOfInterest* region)
{
    Walk w = beginWalk(d, region, pixelBlockUnitBytes, pixelBlockImageBytes);
    const BlockGeometry* g = w.geometry;
    const uint64_t blockBytes = pixelBlockUnitBytes(d, g);
    return walkBlocks(w, blockBytes, 1, [&](uint32_t col, uint32_t row, uint32_t) {
        const uint64_t held = readUnit(w, w.buffer, blockBytes, w.bufferBytes);
        scatterPixelBlockRuns(w.output, w.buffer, held, col, row, d, region, g, w.mover);
        return true;
    });
}

namespace {

// Mode R's wanted rows of one block, gathered before they are moved (see
// rowBatchRows). The batch is a host block: a host may call from a thread
// with a small stack.
struct RowBatch {
    uint8_t* rows = nullptr;  // capacity rows of every band's band-row, band 0 first
    uint64_t capacity = 0;    // 0 when rows are moved one by one
    uint64_t count = 0;
    uint32_t firstRow = 0;
    uint32_t firstColumn = 0;
};

void flushRows(const Walk& w, RowBatch& b, uint64_t rowBytes)
{
    if (b.count == 0) return;
    scatterBandRowBatchRuns(w.output, b.rows, b.count * w.d->samplesPerPixel * rowBytes, b.firstColumn, b.firstRow,
                            uint32_t(b.count), rowBytes, w.d, w.region, w.geometry, w.mover);
    b.count = 0;
}

// Reads the band-rows of `rows` consecutive image rows from `row` on into
// the batch with one read: a row's band-rows follow one another in the file,
// and so do the rows of a block. Bytes at or past the end of the file read
// as zeros; when the last band-row starts there, the walk ends (false), as
// it would have ended reading band-row by band-row.
bool gatherRows(Walk& w, RowBatch& b, uint32_t row, uint64_t rows, uint64_t rowBytes)
{
    if (b.count == 0) b.firstRow = row;
    const uint64_t pixelRowBytes = w.d->samplesPerPixel * rowBytes;
    const uint64_t bytes = rows * pixelRowBytes;
    const uint64_t lastBandRow = offsetAfter(w.offset, bytes - rowBytes);
    readUnit(w, b.rows + b.count * pixelRowBytes, bytes, bytes);
    b.count += rows;
    if (b.count == b.capacity) flushRows(w, b, rowBytes);
    return lastBandRow < w.fileEnd;
}

// Reads and moves the band-rows of image row `row` one by one.
bool moveRow(Walk& w, uint32_t col, uint32_t row, uint64_t rowBytes)
{
    for (uint32_t band = 0; band < w.d->samplesPerPixel; ++band) {
        if (pastEndOfFile(w)) return false;
        const uint64_t held = readUnit(w, w.buffer, rowBytes, w.bufferBytes);
        scatterBandRowRuns(w.output, w.buffer, held, col, band, row, w.d, w.region, w.geometry, w.mover);
    }
    return true;
}

}  // namespace

hzArray* readBandInterleavedByRow(const ImageDescriptor* d, const RegionOfInterest* region)
{
    Walk w = beginWalk(d, region, bandRowUnitBytes, bandRowImageBytes);
    const BlockGeometry* g = w.geometry;
    const uint64_t rowBytes = bandRowUnitBytes(d, g);
    const uint64_t pixelRowBytes = sizeProduct(d->samplesPerPixel, rowBytes);
    RowBatch batch;
    batch.capacity = outputIsEmpty(w.output) ? 0 : rowBatchRows(d, rowBytes, std::min(g->blockHeight, d->imageHeight));
    if (batch.capacity) batch.rows = static_cast<uint8_t*>(allocateOrRaise(batch.capacity * pixelRowBytes));
    // A block is its rows of whole-byte band-rows, filler rows past the
    // image's bottom included, read or passed alike, so reading and passing
    // never disagree about where the next block starts. Only grid rows are
    // visited; the rows between them, and those past the region, are passed.
    hzArray* output =
        walkBlocks(w, sizeProduct(g->blockHeight, pixelRowBytes), 1, [&](uint32_t col, uint32_t row, uint32_t) {
            const uint64_t blockStart = w.offset;
            const uint64_t end =
                std::min({uint64_t(row) + g->blockHeight, uint64_t(d->imageHeight), uint64_t(region->rowStop) + 1});
            batch.firstColumn = col;
            bool more = true;
            for (uint64_t r = firstGridPoint(row, region->rowStart, region->rowIncr); more && r < end;) {
                w.offset = offsetAfter(blockStart, sizeProduct(r - row, pixelRowBytes));
                // Wanted rows next to each other (a step of 1) go in one read,
                // as many as the batch has room for.
                const uint64_t run =
                    region->rowIncr == 1 ? std::min(end - r, batch.capacity - batch.count) : uint64_t(1);
                if (pastEndOfFile(w)) more = false;
                else if (batch.capacity) more = gatherRows(w, batch, uint32_t(r), run, rowBytes);
                else more = moveRow(w, col, uint32_t(r), rowBytes);
                r += batch.capacity ? run * region->rowIncr : region->rowIncr;
            }
            flushRows(w, batch, rowBytes);
            return more;
        });
    if (batch.rows) hzFree(batch.rows);
    return output;
}
