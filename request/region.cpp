// request/region.cpp
//
// Decoding the region input and the grid arithmetic. Starts and finite
// stops are clamped to the image with an unsigned comparison, so a negative
// start (which converts to a huge value) becomes the last index, not 0.
// Increments are stored as converted; one of 0 is turned away when the
// output array is sized.
#include "request/region.h"

#include "host/layout_contract.h"

using namespace layout_contract;

namespace {

uint32_t clampToDimension(uint32_t value, uint32_t dimension) { return value >= dimension ? dimension - 1 : value; }

double regionValue(const hzArray* region, size_t element, const char* field)
{
    return hzGetScalar(hzGetField_730(region, element, field));
}

uint32_t stopValue(double v, uint32_t dimension)
{
    return hzIsInf(v) ? dimension - 1 : clampToDimension(toField32(v), dimension);
}

}  // namespace

RegionOfInterest* decodeRegion(const hzArray* region, const ImageDescriptor* descriptor)
{
    auto* r = static_cast<RegionOfInterest*>(allocateOrRaise(sizeof(RegionOfInterest)));
    const uint32_t width = descriptor->imageWidth;
    const uint32_t height = descriptor->imageHeight;
    if (!region) {
        *r = RegionOfInterest{false, 0, width - 1, 1, 0, height - 1, 1};
        return r;
    }
    // Six fetches in a fixed order: element 0 is the rows, element 1 the columns.
    r->rowStart = clampToDimension(toField32(regionValue(region, 0, "start")), height);
    r->colStart = clampToDimension(toField32(regionValue(region, 1, "start")), width);
    r->rowIncr = toField32(regionValue(region, 0, "incr"));
    r->colIncr = toField32(regionValue(region, 1, "incr"));
    r->rowStop = stopValue(regionValue(region, 0, "stop"), height);
    r->colStop = stopValue(regionValue(region, 1, "stop"), width);
    r->subset = !(r->colStart == 0 && r->rowStart == 0 && r->colStop == width - 1 && r->rowStop == height - 1);
    return r;
}

uint32_t gridCount(uint32_t start, uint32_t stop, uint32_t incr)
{
    return start > stop ? 0 : (stop - start) / incr + 1;
}

uint32_t gridIndex(uint32_t position, uint32_t start, uint32_t incr) { return (position - start) / incr; }

uint64_t firstGridPoint(uint64_t origin, uint32_t start, uint32_t incr)
{
    if (origin <= start) return start;
    return origin + (incr - (origin - start) % incr) % incr;
}

bool onGrid(uint32_t position, uint32_t start, uint32_t stop, uint32_t incr)
{
    return start <= position && position <= stop && (position - start) % incr == 0;
}

bool pointInRegion(uint32_t column, uint32_t row, const RegionOfInterest* region)
{
    return region->colStart <= column && column <= region->colStop && region->rowStart <= row && row <= region->rowStop;
}

bool blockIntersectsRegion(uint32_t firstColumn, uint32_t firstRow, const RegionOfInterest* region,
                           const BlockGeometry* geometry)
{
    const uint64_t lastColumn = uint64_t(firstColumn) + geometry->blockWidth - 1;
    const uint64_t lastRow = uint64_t(firstRow) + geometry->blockHeight - 1;
    const bool columnsMiss = lastColumn < region->colStart || firstColumn > region->colStop;
    const bool rowsMiss = lastRow < region->rowStart || firstRow > region->rowStop;
    return !columnsMiss && !rowsMiss;
}
