// embed/ordered_read.h
//
// A read of one layout into the memory order and the bands the caller
// asks for: Fortran (rows, cols, bands) as the module gives it, C-contiguous
// (rows, cols, bands) pixel-interleaved, or C-contiguous (bands, rows, cols).
// The module is called for stripes of whole block rows; each stripe is
// swapped to the machine's order when asked, and transposed into its place
// in the final array on worker threads while the next stripe is read, so
// the peak memory is the output plus two stripes. With a band list, a
// layout in mode S (each band its own run of blocks) is read band by band,
// so only the chosen bands' bytes are read; other modes read every band and
// keep the chosen ones.
// A reader would get wrong: order F with every band is not converted at
// all: the module's own buffer is the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "embed/call.h"
#include "embed/inputs.h"
#include "nitf/header.h"

namespace velkor_embed {

enum class MemoryOrder { Fortran, C, Bands };

struct OrderedReadRequest {
    nitf::Layout layout;
    AxisRange rows, cols;         // at least one position each
    std::vector<uint32_t> bands;  // 0-based, in output order; empty: every band
    MemoryOrder order = MemoryOrder::Fortran;
    bool toNative = true;
    ByteOrder stored = ByteOrder::Big;
    uint64_t stripeBytes = uint64_t(8) << 20;  // output bytes per stripe, at least one block row
    // Set for a segment whose mask omits or reorders blocks: each stripe is
    // then read in block runs (embed/block_runs.h), every band at once.
    std::optional<nitf::ImageSegment> inBlockRuns;
    // Set for a compressed segment: reads a stripe, every band at once, in
    // place of the module (embed/compressed_region.h).
    std::function<ModuleOutput(const AxisRange& rows, const AxisRange& cols)> readRegion;
    // Run after each module call, before its output is used: the caller's
    // check that the file is still the one its headers came from.
    std::function<void()> afterCall;
};

struct OrderedArray {
    hz::Storage storage;        // the elements; release to hand them over
    std::vector<size_t> shape;  // (rows, cols, bands), or (bands, rows, cols) for MemoryOrder::Bands
    bool fortran = true;        // column-major (first dimension fastest); else C order
    ElementType type{ElementKind::Unsigned, 1};
    ByteOrder order = ByteOrder::Big;  // the order of the elements' bytes
    uint16_t bitsPerSample = 0;
};

// A module output as an array of its own shape (missing dimensions 1).
OrderedArray orderedArrayOf(ModuleOutput&& output);

// Reads the request. Throws hz::Error for a failed call (the module's own
// identifier) and std::bad_alloc when the output cannot be had.
OrderedArray readOrdered(const OrderedReadRequest& request);

// The layout of band `band` alone of a mode-S layout: one band, its data
// starting where that band's run of blocks starts.
nitf::Layout singleBandLayout(const nitf::Layout& layout, uint32_t band);

}  // namespace velkor_embed
