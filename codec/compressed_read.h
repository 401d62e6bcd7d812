// codec/compressed_read.h
//
// A region of a compressed image segment (JPEG: IC C3 or M3; bi-level: C1
// or M1) decoded into the array the module would give for the same region
// of the uncompressed image, column-major (rows, cols, bands; one byte per
// sample, logical 0 or 1 for bi-level, two for 12-bit JPEG), or straight
// into the other memory orders and a band choice, so no second pass
// converts it. Only the blocks the region meets are read and decoded (in
// IMODE S only the chosen bands' streams), each by one task of the
// caller's parallel loop (one decoder per task), so the memory is the
// output plus one compressed block and a few decoded rows per running task
// (a whole decoded block for bi-level).
// A reader would get wrong: the block index of a C3 image comes from a walk
// of the whole image data; it is kept for the last few segments read (keyed
// by the file's path, size and modification time), so a window read after
// the first does not walk again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/jpeg_stream.h"
#include "nitf/compressed_blocks.h"
#include "nitf/header.h"
#include "runtime/host_runtime.h"

namespace velkor_codec {

// Positions along one axis: `count` of them from `start`, `incr` apart.
struct Positions {
    uint32_t start = 0;
    uint32_t incr = 1;
    uint32_t count = 0;
};

// Runs task(0) .. task(count - 1), possibly in parallel, and rethrows a
// task's exception (the embedding layer's pool).
using ParallelFor = std::function<void(size_t count, const std::function<void(size_t)>& task)>;

// The output's memory: Columns is (rows, cols, bands) column-major (the
// module's), Pixels the same shape row-major, Planes (bands, rows, cols)
// row-major.
enum class SampleOrder { Columns, Pixels, Planes };

struct CompressedRead {
    bool allowTruncated = false;  // blocks past the file's end read as zeros
    ParallelFor parallel;         // null: one task after another
    size_t threads = 1;           // what `parallel` runs at once
    SampleOrder order = SampleOrder::Columns;
    std::vector<uint32_t> bands;  // 0-based, existing, in output order; empty: every band
    bool bigEndianWords = false;  // 12-bit samples big-endian (NITF's order); else the machine's
};

// The stream precision of an image's blocks: 8 for NBPP 8, else 12.
int jpegPrecisionOf(const nitf::ImageSegment& image);
// What a decoded sample of `image` (nitf::hasCodec) holds: 1 (bi-level),
// else the JPEG precision.
int decodedPrecisionOf(const nitf::ImageSegment& image);

// Decodes rows x cols of the chosen bands of `image` (nitf::hasCodec, not
// JPEG 2000) of the file at `path`, as `how` says: an array of 8-bit
// samples (logical for bi-level, 16-bit for a 12-bit stream) whose
// dimensions, taken column-major, are the order's memory ((rows, cols,
// bands), (bands, cols, rows) or (cols, rows, bands)). Throws CodecError
// "codec:badJpeg" or "codec:badBilevel" naming the image and the block,
// nitf::Error for the block index (nitf:jpegBlocks, nitf:badMask),
// "nitf:truncated" naming a block whose stream the file's end cuts off when
// truncation is not allowed, "nitf:io" naming a block whose stream cannot be
// read, hz::Error "hz:outOfMemory" when the output cannot be had and
// std::bad_alloc when a decoder's memory cannot.
hz::Array readCompressedRegion(const std::string& path, const nitf::ImageSegment& image, const Positions& rows,
                               const Positions& cols, const CompressedRead& how);

// The image's block index (cached as above).
std::shared_ptr<const nitf::CompressedBlocks> compressedBlocksOf(const std::string& path,
                                                                 const nitf::ImageSegment& image);

// Blocks (band-blocks in IMODE S) this process has decoded: what a test
// counts to see that a window decodes only the blocks it meets.
uint64_t blocksDecoded();

}  // namespace velkor_codec
