// embed/compressed_region.h
//
// The read of a region of a compressed image segment (nitf::isJpeg): the
// codec layer decodes the blocks the region meets on the pool, and the
// result is the ModuleOutput a module call gives for the same region of
// the uncompressed image (column-major rows x cols x bands, 8-bit samples),
// so every path after it (LUTs, GeoTIFF, the tool's stripes) is the one of
// an uncompressed image; other memory orders and band choices are decoded
// straight into the final array (readCompressedOrdered).
// A reader would get wrong: the module is not called; its pool's threads
// run the decoders, one decoder per task. Decoded 12-bit samples have no
// stored byte order: they are given big-endian, as an uncompressed copy of
// the image stores them, unless the machine's order is asked for.
#pragma once

#include <string>
#include <vector>

#include "embed/call.h"
#include "embed/inputs.h"
#include "embed/ordered_read.h"
#include "nitf/header.h"

namespace velkor_embed {

ModuleOutput readCompressedRegion(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                                  const AxisRange& cols, bool allowTruncated = false,
                                  ByteOrder wordOrder = ByteOrder::Big);

// The region in `order` with `bands` (0-based, in output order; empty:
// every band), decoded once into the final array; 12-bit samples in the
// machine's order when `toNative`, else big-endian.
OrderedArray readCompressedOrdered(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                                   const AxisRange& cols, const std::vector<uint32_t>& bands, MemoryOrder order,
                                   bool toNative, bool allowTruncated);

}  // namespace velkor_embed
