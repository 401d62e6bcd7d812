// embed/row_major_read.h
//
// An uncompressed region read straight into a row-major array: C order
// (rows, cols, bands), bands fastest, or bands first (bands, rows, cols).
// Through the module such an order costs two transposes (the module turns
// the file's rows into its column-major output, the ordered read turns
// them back), but a block already holds its samples row by row: here the
// rows a region needs are read from each block it meets and copied into
// their place, interleaved into pixels (modes B, R, S to C order) or split
// into bands (mode P to bands first) on the way. Only the blocks and rows
// the region meets are read, in batches of about a megabyte, one batch per
// task of the pool (windows under 16 MiB on the calling thread), so the
// memory is the output plus a batch per thread.
// Used for what the module copies byte for byte (8, 16, 32 and 64-bit
// samples), read in steps of one, from a plain image (no mask, no
// compression); every other read goes through the module. Bytes past the
// end of the file read as zeros, as in a module read: a caller that refuses
// truncated files checks first.
#pragma once

#include <cstdint>
#include <vector>

#include "embed/inputs.h"
#include "embed/ordered_read.h"
#include "nitf/header.h"

namespace velkor_embed {

struct RowMajorRead {
    nitf::Layout layout;          // its filename is the file read
    AxisRange rows, cols;         // inside the image, steps of one
    std::vector<uint32_t> bands;  // 0-based, existing, in output order; empty: every band
    MemoryOrder order = MemoryOrder::C;
    bool toNative = true;     // multi-byte samples in the machine's order; else as stored (big-endian)
    uint8_t* into = nullptr;  // the caller's array, of exactly the output's bytes; null: a new one
    uint64_t intoBytes = 0;
    // C order into the caller's array: bytes from one output row to the
    // next (a window of a larger array); 0: rows packed.
    uint64_t intoRowBytes = 0;
};

// Whether readRowMajor reads this layout, region and order.
bool readsRowMajor(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols, MemoryOrder order);

// Reads the request (readsRowMajor). Throws nitf::Error nitf:io naming the
// file when it cannot be opened or read, std::invalid_argument when `into`
// does not hold the output's bytes or a band does not exist, hz::Error
// hz:outOfMemory when the output cannot be had.
OrderedArray readRowMajor(const RowMajorRead& request);

}  // namespace velkor_embed
