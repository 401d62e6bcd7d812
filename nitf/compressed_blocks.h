// nitf/compressed_blocks.h
//
// Where the JPEG streams of a C3 or M3 image segment lie: one stream per
// block (per band-block in IMODE S, band after band), each a complete
// stream from its SOI to its EOI. An M3 image gives the offsets in its mask
// table (0xFFFFFFFF for an omitted block); a C3 image, or an M3 image
// without block records, is located by walking the streams' markers from
// the first byte of the image data. Bi-level images (C1, M1) have one T.4
// stream per block: an M1 image's records place them; a C1 image (or an
// M1 image without records) has one block, the whole image data. The first stream's header (SOI up to
// its first SOS) is kept: a block that omits its tables uses those.
// A reader would get wrong: a stream's length here is an upper bound for
// masked blocks (up to the next block's offset or the segment's end); the
// decoder stops at the EOI.
#pragma once

#include <cstdint>
#include <vector>

#include "nitf/byte_source.h"
#include "nitf/header.h"

namespace nitf {

struct CompressedBlock {
    enum class State : uint8_t { Present, Omitted, PastFileEnd };
    uint64_t offset = 0;  // in the file
    uint64_t length = 0;
    State state = State::Present;
};

struct CompressedBlocks {
    std::vector<CompressedBlock> blocks;  // block rows top to bottom, left to right (and band after band in S)
    std::vector<uint8_t> firstHeader;     // the first present stream's SOI up to its first SOS segment's end
    uint64_t padValue = 0;                // M3, M1: the pad pixel code omitted blocks read as; else 0
};

// Blocks (and band-blocks in IMODE S) the segment holds.
uint64_t compressedBlockCount(const ImageSegment& image);

// Locates the streams of `image` (nitf::hasCodec) in `source`. Streams past
// the end of the file are PastFileEnd, whoever reads them decides. Throws
// nitf::Error "nitf:badMask" for a mask table that does not fit or points
// outside the data (or several bi-level blocks without block records), "nitf:jpegBlocks" when the walk does not find a
// stream where one must start or a stream runs past the segment.
CompressedBlocks locateCompressedBlocks(const ByteSource& source, const ImageSegment& image);

}  // namespace nitf
