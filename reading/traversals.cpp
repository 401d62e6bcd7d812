// reading/traversals.cpp
//
// The four walks of the image data in file order. Each makes its geometry,
// creates the output, takes one buffer sized to its read unit, and then
// reads every unit that may hold wanted pixels and passes every other unit
// with one absolute seek. Wanted units that follow one another are read back
// to back with no seek, so passed units never make the position drift.
//
// Offsets and sizes are 64-bit: image data past 4 GiB is read where it lies.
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

void seekTo(uint64_t offset) { fseeko(inputFile, static_cast<off_t>(offset), SEEK_SET); }

// After a short read the unread tail of the unit is zeroed: a file that
// ends early reads as zeros, never as the previous unit's bytes.
void readUnit(uint8_t* buffer, uint64_t bytes)
{
    const size_t got = std::fread(buffer, 1, bytes, inputFile);
    if (got < bytes) std::memset(buffer + got, 0, bytes - got);
}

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
    uint64_t offset;
    uint64_t fileEnd;  // size of the input file when the walk began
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
    struct stat info;
    w.fileEnd = fstat(fileno(inputFile), &info) == 0 ? static_cast<uint64_t>(info.st_size) : UINT64_MAX;
    seekTo(w.offset);
    return w;
}

hzArray* endWalk(Walk& w)
{
    hzFree(w.buffer);
    hzFree(w.geometry);
    return w.output;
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
                w.offset += blockBytes;
                if (!blockIntersectsRegion(uint32_t(col), uint32_t(row), region, g)) {
                    seekTo(w.offset);
                    continue;
                }
                for (uint32_t band = 0; band < d->samplesPerPixel; ++band) {
                    readUnit(w.buffer, g->bandBlockBytes);
                    scatterBandBlock(w.output, w.buffer, uint32_t(col), uint32_t(row), band, d, region, g);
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
                    w.offset += g->bandBlockBytes;
                    if (!blockIntersectsRegion(uint32_t(col), uint32_t(row), region, g)) {
                        seekTo(w.offset);
                        continue;
                    }
                    readUnit(w.buffer, g->bandBlockBytes);
                    scatterBandBlock(w.output, w.buffer, uint32_t(col), uint32_t(row), band, d, region, g);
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
                w.offset += blockBytes;
                if (!blockIntersectsRegion(uint32_t(col), uint32_t(row), region, g)) {
                    seekTo(w.offset);
                    continue;
                }
                readUnit(w.buffer, blockBytes);
                scatterPixelBlock(w.output, w.buffer, uint32_t(col), uint32_t(row), d, region, g);
            }
        }
    }
    return endWalk(w);
}

hzArray* readBandInterleavedByRow(const ImageDescriptor* d, const RegionOfInterest* region)
{
    Walk w = beginWalk(d, region, bandRowUnit);
    const BlockGeometry* g = w.geometry;
    const uint64_t rowBytes = bandRowUnit(d, g);
    const uint64_t pixelRowBytes = sizeProduct(d->samplesPerPixel, rowBytes);
    // A block is its rows of whole-byte band-rows, read or passed alike, so
    // reading and skipping never disagree about where the next block starts.
    const uint64_t blockBytes = sizeProduct(g->blockHeight, pixelRowBytes);
    if (!outputIsEmpty(w.output)) {
        for (uint64_t row = 0; row < d->imageHeight; row += g->blockHeight) {
            for (uint64_t col = 0; col < d->imageWidth; col += g->blockWidth) {
                if (pastEndOfFile(w)) return endWalk(w);
                if (!blockIntersectsRegion(uint32_t(col), uint32_t(row), region, g)) {
                    w.offset += blockBytes;
                    seekTo(w.offset);
                    continue;
                }
                // Rows past the image in the bottom block row are filler and
                // are passed together with one seek.
                const uint64_t rowsInImage = std::min<uint64_t>(g->blockHeight, d->imageHeight - row);
                for (uint64_t r = row; r < row + rowsInImage; ++r) {
                    if (pastEndOfFile(w)) return endWalk(w);
                    w.offset += pixelRowBytes;
                    if (!onGrid(uint32_t(r), region->rowStart, region->rowStop, region->rowIncr)) {
                        seekTo(w.offset);
                        continue;
                    }
                    for (uint32_t band = 0; band < d->samplesPerPixel; ++band) {
                        readUnit(w.buffer, rowBytes);
                        scatterBandRow(w.output, w.buffer, uint32_t(col), band, uint32_t(r), d, region, g);
                    }
                }
                if (rowsInImage < g->blockHeight) {
                    w.offset += sizeProduct(g->blockHeight - rowsInImage, pixelRowBytes);
                    seekTo(w.offset);
                }
            }
        }
    }
    return endWalk(w);
}
