// codec/j2k_read.h
//
// A region of a JPEG 2000 image segment (IC C8 or M8) decoded into the
// array the module gives for the same region of an uncompressed image:
// column-major (rows, cols, bands) of the output class of NBPP and PVTYPE
// (1 bit: bytes of 0 and 1, which the caller types as logical).
// A C8 image is one codestream (its tiles the NITF blocks, or one block
// holding a tiled codestream): each tile the region meets is decoded on
// its own task from the main header and that tile's tile-parts, read with
// pread. An M8 image holds one codestream per block, found from the mask.
// At reduce K every position is one of the codestream's 1 / 2^K
// resolution (its wavelet lower resolution), which is what `rows` and
// `cols` then count in.
// A reader would get wrong: the codestream is checked against the
// subheader (size, component count, bits, signedness, no subsampling)
// before any tile is decoded, so a lying codestream never sets how much
// is allocated: that is bounded by the subheader's image size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/compressed_read.h"
#include "nitf/compressed_blocks.h"
#include "nitf/j2k_codestream.h"

namespace velkor_codec {

struct J2kRead {
    bool allowTruncated = false;  // tiles past the file's end read as zeros
    int reduce = 0;               // resolution levels dropped
    size_t threads = 1;           // the read's threads (OpenJPEG's own when a read meets fewer tiles)
    // The bands of the output, 0-based, in its order; empty: every band.
    // Only the components they name are decoded.
    std::vector<uint32_t> bands;
    ParallelFor parallel;  // null: one task after another
};

// Where an image's codestream or codestreams lie (cached per file like the
// JPEG block index).
struct J2kIndex {
    bool perBlock = false;                                 // M8: one codestream per block
    nitf::J2kCodestream codestream;                        // C8
    std::vector<uint8_t> mainHeader;                       // C8: SOC up to the first SOT
    std::shared_ptr<const nitf::CompressedBlocks> blocks;  // M8
    nitf::J2kMainHeader firstHeader;                       // M8: the first present block's (for levels and info)
    bool hasFirstHeader = false;
};

// The index of `image` (nitf::isJ2k), checked against the subheader.
// Throws nitf::Error (nitf:j2kCodestream, nitf:badMask) or CodecError
// codec:badJ2k when the codestream disagrees with the subheader.
std::shared_ptr<const J2kIndex> j2kIndexOf(const std::string& path, const nitf::ImageSegment& image);

// Rows and columns of the image at reduce K, and the levels K may take
// (the codestream's decomposition levels). CodecError codec:badJ2k when K
// exceeds them.
struct J2kExtent {
    uint64_t rows = 0, cols = 0;
    // The tiles (M8: blocks) at the reduce: tile row p covers rows
    // [rowEdges[p], rowEdges[p + 1]), and so for columns. Uneven when a
    // tile's side is not a multiple of 2^K, as the codestream rounds.
    std::vector<uint64_t> rowEdges, colEdges;
};
J2kExtent j2kReducedExtent(const std::string& path, const nitf::ImageSegment& image, int reduce);
J2kExtent j2kReducedExtent(const J2kIndex& index, const nitf::ImageSegment& image, int reduce);
int j2kLevelsOf(const std::string& path, const nitf::ImageSegment& image);

// Decodes rows x cols of the chosen bands (every band when none is
// chosen), the output's third dimension in their order. Throws CodecError "codec:badJ2k"
// naming the image and the tile (or block), nitf::Error for the index, or
// "nitf:truncated" for a tile past the file's end when truncation is not
// allowed, and std::bad_alloc when the output cannot be had.
hz::Array readJ2kRegion(const std::string& path, const nitf::ImageSegment& image, const Positions& rows,
                        const Positions& cols, const J2kRead& how);

}  // namespace velkor_codec
