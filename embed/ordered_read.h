// embed/ordered_read.h
//
// A read of one layout into the memory order and the bands the caller
// asks for: Fortran (rows, cols, bands) as the module gives it, C-contiguous
// (rows, cols, bands) pixel-interleaved, or C-contiguous (bands, rows, cols).
// The read is cut into pieces of whole blocks of about kPieceBytes of
// output, read with the caller's region reader on the pool's threads: each
// thread reads a piece into a buffer it reuses, swaps it to the machine's
// order when asked and transposes it into its place in the final array
// while it is in cache, so the peak memory is the output plus about a piece
// per thread. With a band list, a layout whose bands lie apart (plain mode
// S) is read band by band, so only the chosen bands' bytes are read;
// otherwise every band is read and the chosen ones kept. C order and bands
// first of an uncompressed image read in steps of one come from the file's
// rows instead (embed/row_major_read.h): the read request chooses.
// A reader would get wrong: order F with every band is not converted at
// all: the module's own buffer is the result (read into a given array, it
// is read in pieces like the other orders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "embed/call.h"
#include "embed/inputs.h"
#include "nitf/header.h"

namespace velkor_embed {

enum class MemoryOrder { Fortran, C, Bands };

// Output bytes of one piece of an ordered read: each is read into a buffer
// that stays in the core's cache while it is placed.
inline constexpr uint64_t kPieceBytes = uint64_t(1) << 20;

struct OrderedReadRequest {
    nitf::Layout layout;
    AxisRange rows, cols;         // at least one position each
    std::vector<uint32_t> bands;  // 0-based, in output order; empty: every band
    MemoryOrder order = MemoryOrder::Fortran;
    bool toNative = true;
    uint64_t stripeBytes = kPieceBytes;  // output bytes per piece as read, at least one block
    // Reads rows x cols of the segment with `layout` (the request's, or one
    // band's alone when bandsApart): the module, block runs or the codec,
    // as the caller decides; the output big-endian as stored.
    std::function<ModuleOutput(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols)> readRegion;
    // Each band's blocks are one run of the file (a plain IMODE S image):
    // a band choice reads only the chosen bands' bytes.
    bool bandsApart = false;
    // Run after each module call, before its output is used: the caller's
    // check that the file is still the one its headers came from.
    std::function<void()> afterCall;
    // The caller's array to fill, in `order`, of exactly the output's
    // bytes; null: a new array. With one, order F of every band is read in
    // pieces too, so no output-sized buffer is allocated.
    uint8_t* into = nullptr;
    uint64_t intoBytes = 0;
};

struct OrderedArray {
    hz::Storage storage;        // the elements (none when read into the caller's array); release to hand them over
    std::vector<size_t> shape;  // (rows, cols, bands), or (bands, rows, cols) for MemoryOrder::Bands
    bool fortran = true;        // column-major (first dimension fastest); else C order
    ElementType type{ElementKind::Unsigned, 1};
    ByteOrder order = ByteOrder::Big;  // the order of the elements' bytes
    uint16_t bitsPerSample = 0;
    bool complex = false;  // each element is two of `type`, real then imaginary (embed/complex_read.h)
};

// A module output as an array of its own shape (missing dimensions 1).
OrderedArray orderedArrayOf(ModuleOutput&& output);

// Reads the request. Throws hz::Error for a failed call (the module's own
// identifier), std::bad_alloc when the output cannot be had, and
// std::invalid_argument when `into` does not hold the output's bytes.
OrderedArray readOrdered(const OrderedReadRequest& request);

// The layout of band `band` alone of a mode-S layout: one band, its data
// starting where that band's run of blocks starts.
nitf::Layout singleBandLayout(const nitf::Layout& layout, uint32_t band);

}  // namespace velkor_embed
