// reading/scatter.h
//
// Moves the wanted samples of one read unit (a band-block, a pixel-
// interleaved block, or one band-row) into the column-major output.
//
// Two forms of each routine. The run forms resolve the unit's wanted
// rectangle once and hand it to the run mover of the call's depth; they are
// what the traversals use (every depth the gate admits has a mover). The
// per-sample forms call the descriptor's unpacker for every sample: they
// are the reference, the plain definition of what lands where, that the
// run forms are tested against (tests/fastpath) and measured against
// (bench/). The module's reads never go through them.
//
// Samples past the image's right and bottom edges are filler; they are read
// with the block and dropped here, never in the traversal.
#pragma once

#include <cstdint>

#include "host/hz.h"
#include "output/sample_runs.h"
#include "request/descriptor.h"
#include "request/region.h"

// The reference: one unpacker call per wanted sample.
void scatterBandBlockPerSample(hzArray* output, const uint8_t* buffer, uint32_t firstColumn, uint32_t firstRow,
                               uint32_t band, const ImageDescriptor* d, const RegionOfInterest* region,
                               const BlockGeometry* g);
void scatterPixelBlockPerSample(hzArray* output, const uint8_t* buffer, uint32_t firstColumn, uint32_t firstRow,
                                const ImageDescriptor* d, const RegionOfInterest* region, const BlockGeometry* g);
void scatterBandRowPerSample(hzArray* output, const uint8_t* buffer, uint32_t firstColumn, uint32_t band, uint32_t row,
                             const ImageDescriptor* d, const RegionOfInterest* region, const BlockGeometry* g);

// The run forms. `unitBytes` is the number of bytes of the unit held in
// `buffer` (at least every byte of its samples inside the image).
void scatterBandBlockRuns(hzArray* output, const uint8_t* buffer, uint64_t unitBytes, uint32_t firstColumn,
                          uint32_t firstRow, uint32_t band, const ImageDescriptor* d, const RegionOfInterest* region,
                          const BlockGeometry* g, RunMover mover);
void scatterPixelBlockRuns(hzArray* output, const uint8_t* buffer, uint64_t unitBytes, uint32_t firstColumn,
                           uint32_t firstRow, const ImageDescriptor* d, const RegionOfInterest* region,
                           const BlockGeometry* g, RunMover mover);
void scatterBandRowRuns(hzArray* output, const uint8_t* buffer, uint64_t unitBytes, uint32_t firstColumn, uint32_t band,
                        uint32_t row, const ImageDescriptor* d, const RegionOfInterest* region, const BlockGeometry* g,
                        RunMover mover);
// Mode R, several rows at once: `rowCount` consecutive grid rows from
// `firstRow` (image row), each stored as its band-rows of `rowBytes` bytes,
// band 0 first. Needs rowBytes x 8 to be a whole number of samples, so that
// every band-row starts on a sample boundary of the batch.
void scatterBandRowBatchRuns(hzArray* output, const uint8_t* rows, uint64_t bytes, uint32_t firstColumn,
                             uint32_t firstRow, uint32_t rowCount, uint64_t rowBytes, const ImageDescriptor* d,
                             const RegionOfInterest* region, const BlockGeometry* g, RunMover mover);
