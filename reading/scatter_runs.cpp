// reading/scatter_runs.cpp
//
// The run forms of the three scatter routines. Along each axis the wanted
// positions of a unit are the grid points from the first one at or after
// the unit's origin, up to the smaller of the unit's end (cut at the
// image's edge) and the region's stop. That is the set the per-sample walk
// visits and keeps: its grid points never lie before the region's start,
// and with `subset` clear the stops are the image's last row and column, so
// the region test there could not drop anything either.
#include <algorithm>

#include "output/output_array.h"
#include "reading/scatter.h"

namespace {

struct AxisRun {
    uint64_t first;  // first wanted position (image coordinate)
    uint32_t count;  // wanted positions, `incr` apart
};

AxisRun axisRun(uint64_t origin, uint64_t end, uint32_t start, uint32_t stop, uint32_t incr)
{
    const uint64_t first = firstGridPoint(origin, start, incr);
    const uint64_t limit = std::min<uint64_t>(end, uint64_t(stop) + 1);
    if (first >= limit) return {first, 0};
    return {first, uint32_t((limit - 1 - first) / incr + 1)};
}

AxisRun columnRun(uint32_t firstColumn, const ImageDescriptor* d, const RegionOfInterest* region,
                  const BlockGeometry* g)
{
    const uint64_t end = std::min<uint64_t>(uint64_t(firstColumn) + g->blockWidth, d->imageWidth);
    return axisRun(firstColumn, end, region->colStart, region->colStop, region->colIncr);
}

AxisRun rowRun(uint32_t firstRow, const ImageDescriptor* d, const RegionOfInterest* region, const BlockGeometry* g)
{
    const uint64_t end = std::min<uint64_t>(uint64_t(firstRow) + g->blockHeight, d->imageHeight);
    return axisRun(firstRow, end, region->rowStart, region->rowStop, region->rowIncr);
}

// Output element of image (row, column) in band 0.
uint64_t firstElementOf(const hzArray* output, uint64_t row, uint64_t column, const RegionOfInterest* region)
{
    return outputElementIndex(output, gridIndex(uint32_t(row), region->rowStart, region->rowIncr),
                              gridIndex(uint32_t(column), region->colStart, region->colIncr), 0);
}

uint64_t bandElements(const hzArray* output)
{
    const size_t* dims = output->get_dimensions();
    return uint64_t(dims[0]) * dims[1];
}

}  // namespace

void scatterBandBlockRuns(hzArray* output, const uint8_t* buffer, uint64_t unitBytes, uint32_t firstColumn,
                          uint32_t firstRow, uint32_t band, const ImageDescriptor* d, const RegionOfInterest* region,
                          const BlockGeometry* g, RunMover mover)
{
    const AxisRun rows = rowRun(firstRow, d, region, g);
    const AxisRun columns = columnRun(firstColumn, d, region, g);
    if (rows.count == 0 || columns.count == 0) return;
    RunPlan p;
    p.rows = rows.count;
    p.columns = columns.count;
    p.firstSample = (rows.first - firstRow) * g->blockWidth + (columns.first - firstColumn);
    p.rowStep = uint64_t(region->rowIncr) * g->blockWidth;
    p.columnStep = region->colIncr;
    p.columnStride = output->get_dimensions()[0];
    p.firstElement = firstElementOf(output, rows.first, columns.first, region) + band * bandElements(output);
    mover(elementStorage(output), buffer, unitBytes, p, d->bitsPerSample);
}

void scatterPixelBlockRuns(hzArray* output, const uint8_t* buffer, uint64_t unitBytes, uint32_t firstColumn,
                           uint32_t firstRow, const ImageDescriptor* d, const RegionOfInterest* region,
                           const BlockGeometry* g, RunMover mover)
{
    const AxisRun rows = rowRun(firstRow, d, region, g);
    const AxisRun columns = columnRun(firstColumn, d, region, g);
    if (rows.count == 0 || columns.count == 0) return;
    const uint64_t bands = d->samplesPerPixel;
    const uint64_t firstPixel = (rows.first - firstRow) * g->blockWidth + (columns.first - firstColumn);
    RunPlan p;
    p.rows = rows.count;
    p.columns = columns.count;
    p.rowStep = bands * region->rowIncr * g->blockWidth;
    p.columnStep = bands * region->colIncr;
    p.columnStride = output->get_dimensions()[0];
    p.firstSample = firstPixel * bands;
    p.firstElement = firstElementOf(output, rows.first, columns.first, region);
    p.interleave = uint32_t(bands);
    p.bandStride = bandElements(output);
    mover(elementStorage(output), buffer, unitBytes, p, d->bitsPerSample);
}

void scatterBandRowRuns(hzArray* output, const uint8_t* buffer, uint64_t unitBytes, uint32_t firstColumn, uint32_t band,
                        uint32_t row, const ImageDescriptor* d, const RegionOfInterest* region, const BlockGeometry* g,
                        RunMover mover)
{
    // The traversal passes grid rows only; a row outside the rectangle
    // fails the region test of every point, as in the per-sample walk.
    if (region->subset && (row < region->rowStart || row > region->rowStop)) return;
    const AxisRun columns = columnRun(firstColumn, d, region, g);
    if (columns.count == 0) return;
    RunPlan p;
    p.rows = 1;
    p.columns = columns.count;
    p.firstSample = columns.first - firstColumn;
    p.rowStep = 0;
    p.columnStep = region->colIncr;
    p.columnStride = output->get_dimensions()[0];
    p.firstElement = firstElementOf(output, row, columns.first, region) + band * bandElements(output);
    mover(elementStorage(output), buffer, unitBytes, p, d->bitsPerSample);
}

void scatterBandRowBatchRuns(hzArray* output, const uint8_t* rows, uint64_t bytes, uint32_t firstColumn,
                             uint32_t firstRow, uint32_t rowCount, uint64_t rowBytes, const ImageDescriptor* d,
                             const RegionOfInterest* region, const BlockGeometry* g, RunMover mover)
{
    if (rowCount == 0) return;
    const AxisRun columns = columnRun(firstColumn, d, region, g);
    if (columns.count == 0) return;
    const uint64_t bands = d->samplesPerPixel;
    const uint64_t rowSamples = rowBytes * 8 / d->bitsPerSample;
    RunPlan p;
    p.rows = rowCount;
    p.columns = columns.count;
    p.rowStep = bands * rowSamples;
    p.columnStep = region->colIncr;
    p.columnStride = output->get_dimensions()[0];
    const uint64_t element = firstElementOf(output, firstRow, columns.first, region);
    for (uint64_t band = 0; band < bands; ++band) {
        p.firstSample = band * rowSamples + (columns.first - firstColumn);
        p.firstElement = element + band * bandElements(output);
        mover(elementStorage(output), rows, bytes, p, d->bitsPerSample);
    }
}
