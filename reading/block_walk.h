// reading/block_walk.h
//
// The pieces of the block walk: the size of each mode's read unit and the
// part of it that can hold samples of the image, the blocks along an axis
// that meet a span of positions, the one loop over a rectangle of blocks,
// and how many rows mode R moves at once. The traversals (traversals.cpp)
// are built from these; the fast-path test and the benchmark drive the
// scatter with the same loop and the same unit sizes.
//
// A block is visited by its origin, which fits 32 bits only because every
// visited block begins inside the image; block indices are 64-bit.
#pragma once

#include <algorithm>
#include <cstdint>

#include "request/descriptor.h"

// Blocks along one axis: indices first .. first + count - 1.
struct BlockSpan {
    uint64_t first = 0;
    uint64_t count = 0;
};

inline uint64_t blocksAlong(uint32_t imageSize, uint32_t side) { return imageSize / side + (imageSize % side != 0); }

// Every block along an axis of `imageSize` positions.
inline BlockSpan allBlocks(uint32_t imageSize, uint32_t side) { return {0, blocksAlong(imageSize, side)}; }

// The blocks whose whole span (past the image's edge too) meets positions
// start .. stop: the blocks blockIntersectsRegion (request/region.h) admits.
inline BlockSpan blocksMeeting(uint32_t start, uint32_t stop, uint32_t side)
{
    if (start > stop) return {};
    return {start / side, stop / side - start / side + 1};
}

// Calls visit(firstColumn, firstRow, blockIndex) for every block of rows x
// columns, block row by block row, each left to right; blockIndex counts
// blocks in file order over the whole grid of `blocksAcross` columns.
// Stops as soon as visit returns false; says whether it ran to the end.
template <typename Visit>
bool forEachBlock(BlockSpan rows, BlockSpan columns, uint64_t blocksAcross, const BlockGeometry* geometry, Visit visit)
{
    for (uint64_t r = rows.first; r < rows.first + rows.count; ++r)
        for (uint64_t c = columns.first; c < columns.first + columns.count; ++c)
            if (!visit(uint32_t(c * geometry->blockWidth), uint32_t(r * geometry->blockHeight), r * blocksAcross + c))
                return false;
    return true;
}

// ---- read units ----

// Modes B and S read one band-block, mode P one pixel-interleaved block
// (every band), mode R one band-row, which always begins on a whole byte.
inline uint64_t bandBlockUnitBytes(const ImageDescriptor*, const BlockGeometry* g) { return g->bandBlockBytes; }
inline uint64_t pixelBlockUnitBytes(const ImageDescriptor* d, const BlockGeometry* g)
{
    return sizeProduct(d->samplesPerPixel, g->bandBlockBytes);
}
inline uint64_t bandRowUnitBytes(const ImageDescriptor* d, const BlockGeometry* g)
{
    return packedBytes(sizeProduct(d->bitsPerSample, g->blockWidth));
}

// The first bytes of a unit that can hold samples of the image: up to the
// last sample of the last row and column a block can have inside the image.
// A block larger than the image is mostly filler, which the scatter never
// looks at. 0 for an image without rows or columns.
namespace block_walk_detail {
inline uint64_t samplesInImage(const ImageDescriptor* d, const BlockGeometry* g)
{
    const uint64_t rows = std::min(g->blockHeight, d->imageHeight);
    const uint64_t columns = std::min(g->blockWidth, d->imageWidth);
    if (rows == 0 || columns == 0) return 0;
    return (rows - 1) * g->blockWidth + columns;  // below 2^64: rows x width < 2^64
}
}  // namespace block_walk_detail

inline uint64_t bandBlockImageBytes(const ImageDescriptor* d, const BlockGeometry* g)
{
    return packedBytes(sizeProduct(block_walk_detail::samplesInImage(d, g), d->bitsPerSample));
}
inline uint64_t pixelBlockImageBytes(const ImageDescriptor* d, const BlockGeometry* g)
{
    const uint64_t samples = sizeProduct(block_walk_detail::samplesInImage(d, g), d->samplesPerPixel);
    return packedBytes(sizeProduct(samples, d->bitsPerSample));
}
inline uint64_t bandRowImageBytes(const ImageDescriptor* d, const BlockGeometry* g)
{
    const uint64_t columns = d->imageHeight ? std::min(g->blockWidth, d->imageWidth) : 0;
    return packedBytes(sizeProduct(columns, d->bitsPerSample));
}

// ---- mode R ----

// Mode R reads one band-row at a time. Scattered one row at a time, each
// output column would take a single element per read, and with a column
// stride of a power of two every column lands in the same cache sets. So
// the wanted rows of a block are gathered, every band of each, into a
// batch of at most kRowBatchBytes and moved together. Batches of a whole
// number of kRowBatchAlignment rows let the movers write whole cache lines
// of every output column (64 one-byte elements), as a band-block does;
// smaller batches write parts of lines and run several times slower.
inline constexpr uint64_t kRowBatchBytes = uint64_t(1) << 20;
inline constexpr uint64_t kRowBatchMaxRows = 256;
inline constexpr uint64_t kRowBatchAlignment = 64;

// Rows per batch for band-rows of `rowBytes` in blocks of `blockRows`
// rows; 0 when rows are moved one by one: a batch needs band-rows that
// begin on sample boundaries of the batch (rowBytes x 8 a whole number of
// samples) and room for two rows at least. No batch holds more rows than a
// block has.
inline uint64_t rowBatchRows(const ImageDescriptor* d, uint64_t rowBytes, uint64_t blockRows)
{
    const uint64_t pixelRowBytes = sizeProduct(d->samplesPerPixel, rowBytes);
    if (pixelRowBytes == 0 || rowBytes > UINT64_MAX / 8 || (rowBytes * 8) % d->bitsPerSample != 0) return 0;
    uint64_t rows = std::min({kRowBatchMaxRows, kRowBatchBytes / pixelRowBytes, blockRows});
    if (rows >= kRowBatchAlignment) rows -= rows % kRowBatchAlignment;
    return rows >= 2 ? rows : 0;
}
