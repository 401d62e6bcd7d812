// codec/compressed_read.h
//
// A region of a compressed image segment (JPEG: IC C3 or M3; bi-level: C1
// or M1) decoded into the array the module would give for the same region
// of the uncompressed image: column-major (rows, cols, bands), one byte per
// sample (logical 0 or 1 for bi-level), two for 12-bit JPEG. Only the
// blocks the region meets are read and decoded, each by one task of the
// caller's parallel loop (one decoder per task), so the memory is the
// output plus one compressed and one decoded block per running task.
// A reader would get wrong: the block index of a C3 image comes from a walk
// of the whole image data; it is kept for the last few segments read (keyed
// by the file's path, size and modification time), so a window read after
// the first does not walk again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

struct CompressedRead {
    bool allowTruncated = false;  // blocks past the file's end read as zeros
    ParallelFor parallel;         // null: one task after another
};

// The stream precision of an image's blocks: 8 for NBPP 8, else 12.
int jpegPrecisionOf(const nitf::ImageSegment& image);
// What a decoded sample of `image` (nitf::hasCodec) holds: 1 (bi-level),
// else the JPEG precision.
int decodedPrecisionOf(const nitf::ImageSegment& image);

// Decodes rows x cols of every band of `image` (nitf::hasCodec) of the file
// at `path`. Throws CodecError "codec:badJpeg" or "codec:badBilevel" naming
// the image and the block, nitf::Error for the block index (nitf:jpegBlocks, nitf:badMask) or
// "nitf:truncated" for a block past the file's end when truncation is not
// allowed, and std::bad_alloc when the output cannot be had.
hz::Array readCompressedRegion(const std::string& path, const nitf::ImageSegment& image, const Positions& rows,
                               const Positions& cols, const CompressedRead& how);

// The image's block index (cached as above).
std::shared_ptr<const nitf::CompressedBlocks> compressedBlocksOf(const std::string& path,
                                                                 const nitf::ImageSegment& image);

// Blocks (band-blocks in IMODE S) this process has decoded: what a test
// counts to see that a window decodes only the blocks it meets.
uint64_t blocksDecoded();

}  // namespace velkor_codec
