// reading/scatter.cpp
//
// The per-sample scatter: the reference the run forms (scatter_runs.cpp)
// are tested against; no read of the module goes through it.
//
// The walk visits grid points only: it starts at the first grid row and
// column at or after the block's origin and steps by the increments. Ends
// are 64-bit, since a block's origin plus its size may pass 2^32.
#include "reading/scatter.h"

#include <algorithm>

#include "output/output_array.h"

namespace {

// Exclusive bound, cut at the image's width so that the filler columns of a right-edge block are
// never visited. A block of width 256 at column 768 in an image 1000 wide ends at 1000, not 1024.
// The cast must come before the addition, or the sum would wrap in 32 bits.
uint64_t columnEnd(uint32_t firstColumn, const ImageDescriptor* d, const BlockGeometry* g)
{
    return std::min<uint64_t>(uint64_t(firstColumn) + g->blockWidth, d->imageWidth);
}

uint64_t rowEnd(uint32_t firstRow, const ImageDescriptor* d, const BlockGeometry* g)
{
    return std::min<uint64_t>(uint64_t(firstRow) + g->blockHeight, d->imageHeight);
}

}  // namespace

// The buffer holds one band's samples for the whole block, row after row, so the band selects only
// where a sample lands in the output, not where it is read.
void scatterBandBlockPerSample(hzArray* output, const uint8_t* buffer, uint32_t firstColumn, uint32_t firstRow,
                               uint32_t band, const ImageDescriptor* d, const RegionOfInterest* region,
                               const BlockGeometry* g)
{
    const uint64_t lastColumn = columnEnd(firstColumn, d, g);
    const uint64_t lastRow = rowEnd(firstRow, d, g);
    // The counter is 64-bit like the bound, so a large increment steps past the end instead of
    // wrapping round to an earlier row.
    for (uint64_t row = firstGridPoint(firstRow, region->rowStart, region->rowIncr); row < lastRow;
         row += region->rowIncr) {
        for (uint64_t col = firstGridPoint(firstColumn, region->colStart, region->colIncr); col < lastColumn;
             col += region->colIncr) {
            if (region->subset && !pointInRegion(uint32_t(col), uint32_t(row), region)) continue;
            // Rows are spaced by the full block width even where the image cuts the block short,
            // because filler is stored too. With width 256, the third row and fourth column of a
            // block give 2 * 256 + 3 = 515.
            const uint64_t sample = (row - firstRow) * g->blockWidth + (col - firstColumn);
            const uint64_t element =
                outputElementIndex(output, gridIndex(uint32_t(row), region->rowStart, region->rowIncr),
                                   gridIndex(uint32_t(col), region->colStart, region->colIncr), band);
            d->unpacker(output, element, buffer, sample, d);
        }
    }
}

// Here the bands of a pixel lie side by side in the buffer, so one walk over the block fills every
// band of the output.
void scatterPixelBlockPerSample(hzArray* output, const uint8_t* buffer, uint32_t firstColumn, uint32_t firstRow,
                                const ImageDescriptor* d, const RegionOfInterest* region, const BlockGeometry* g)
{
    const uint64_t lastColumn = columnEnd(firstColumn, d, g);
    const uint64_t lastRow = rowEnd(firstRow, d, g);
    const uint32_t bands = d->samplesPerPixel;
    for (uint64_t row = firstGridPoint(firstRow, region->rowStart, region->rowIncr); row < lastRow;
         row += region->rowIncr) {
        for (uint64_t col = firstGridPoint(firstColumn, region->colStart, region->colIncr); col < lastColumn;
             col += region->colIncr) {
            const uint64_t pixel = (row - firstRow) * g->blockWidth + (col - firstColumn);
            for (uint32_t band = 0; band < bands; ++band) {
                // The test does not depend on the band, so a pixel outside the region is skipped
                // for all its bands.
                if (region->subset && !pointInRegion(uint32_t(col), uint32_t(row), region)) continue;
                const uint64_t element =
                    outputElementIndex(output, gridIndex(uint32_t(row), region->rowStart, region->rowIncr),
                                       gridIndex(uint32_t(col), region->colStart, region->colIncr), band);
                // The position counts samples, not bytes: with 3 bands, band 2 of pixel 515 is
                // sample 515 * 3 + 2 = 1547.
                d->unpacker(output, element, buffer, pixel * bands + band, d);
            }
        }
    }
}

// The caller must pass a row that lies on the grid and inside the image, since neither is checked
// here.
void scatterBandRowPerSample(hzArray* output, const uint8_t* buffer, uint32_t firstColumn, uint32_t band, uint32_t row,
                             const ImageDescriptor* d, const RegionOfInterest* region, const BlockGeometry* g)
{
    const uint64_t lastColumn = columnEnd(firstColumn, d, g);
    const uint32_t outputRow = gridIndex(row, region->rowStart, region->rowIncr);
    for (uint64_t col = firstGridPoint(firstColumn, region->colStart, region->colIncr); col < lastColumn;
         col += region->colIncr) {
        if (region->subset && !pointInRegion(uint32_t(col), row, region)) continue;
        const uint64_t element =
            outputElementIndex(output, outputRow, gridIndex(uint32_t(col), region->colStart, region->colIncr), band);
        // The buffer starts at this row's first column in the block, so the sample position has no
        // row term.
        d->unpacker(output, element, buffer, col - firstColumn, d);
    }
}
