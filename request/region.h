// request/region.h
//
// The decoded second input: which rows and columns the caller wants, and
// the arithmetic every later stage uses to ask about them. Along each axis
// the wanted positions form a grid: start, start + incr, ... up to stop.
// Bounds are inclusive image coordinates counted from 0.
#pragma once

#include <cstdint>

#include "host/hz.h"
#include "request/descriptor.h"

struct RegionOfInterest {
    bool subset;  // false when the bounds are the whole image
    uint32_t colStart;
    uint32_t colStop;
    uint32_t colIncr;
    uint32_t rowStart;
    uint32_t rowStop;
    uint32_t rowIncr;
};

// `region` is null when the call has no second input: the whole image.
// Needs the file open: a failed allocation closes it before raising.
RegionOfInterest* decodeRegion(const hzArray* region, const ImageDescriptor* descriptor);

// Number of grid positions of an axis; 0 when start lies beyond stop.
// incr must be at least 1.
uint32_t gridCount(uint32_t start, uint32_t stop, uint32_t incr);
// Output row or column of a grid position.
uint32_t gridIndex(uint32_t position, uint32_t start, uint32_t incr);
// The least grid position not below `origin`. 64-bit, because near the top
// of the 32-bit range the next grid position may lie beyond it.
uint64_t firstGridPoint(uint64_t origin, uint32_t start, uint32_t incr);
bool onGrid(uint32_t position, uint32_t start, uint32_t stop, uint32_t incr);
bool pointInRegion(uint32_t column, uint32_t row, const RegionOfInterest* region);
// Whether the block's full span (also past the image's edges) meets the
// region's rectangle; increments play no part.
bool blockIntersectsRegion(uint32_t firstColumn, uint32_t firstRow, const RegionOfInterest* region,
                           const BlockGeometry* geometry);
