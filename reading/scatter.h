// reading/scatter.h
//
// Moves the wanted samples of one read unit (a band-block, a pixel-
// interleaved block, or one band-row) into the column-major output.
// Relies on: region arithmetic (request/region.h), the descriptor's
// unpacker (output/unpack.h).
//
// Samples past the image's right and bottom edges are filler; they are read
// with the block and dropped here, never in the traversal.
#pragma once

#include <cstdint>

#include "host/hz.h"
#include "request/descriptor.h"
#include "request/region.h"

void scatterBandBlock(hzArray* output, const uint8_t* buffer, uint32_t firstColumn, uint32_t firstRow, uint32_t band,
                      const ImageDescriptor* descriptor, const RegionOfInterest* region, const BlockGeometry* geometry);
void scatterPixelBlock(hzArray* output, const uint8_t* buffer, uint32_t firstColumn, uint32_t firstRow,
                       const ImageDescriptor* descriptor, const RegionOfInterest* region,
                       const BlockGeometry* geometry);
void scatterBandRow(hzArray* output, const uint8_t* buffer, uint32_t firstColumn, uint32_t band, uint32_t row,
                    const ImageDescriptor* descriptor, const RegionOfInterest* region, const BlockGeometry* geometry);
