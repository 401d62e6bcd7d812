// embed/compressed_region.h
//
// The read of a region of a compressed image segment (nitf::hasCodec): the
// codec layer decodes the blocks (or JPEG 2000 tiles) the region meets on
// the pool, and the result is the ModuleOutput a module call gives for the
// same region of the uncompressed image (column-major rows x cols x bands;
// logical for bi-level), so every path after it (LUTs, GeoTIFF, the tool's
// stripes) is the one of an uncompressed image; for JPEG and bi-level
// images other memory orders and band choices are decoded straight into
// the final array (readCompressedOrdered).
// A reader would get wrong: the module is not called; its pool's threads
// run the decoders, one decoder per task. Decoded 12-bit JPEG samples have
// no stored byte order: they are given big-endian, as an uncompressed copy
// of the image stores them, unless the machine's order is asked for
// (JPEG 2000 samples come in the machine's order, and say so). `reduce`
// (JPEG 2000 only) reads the codestream's 1 / 2^reduce resolution, in
// whose positions rows and cols count; `j2kBands`, when not empty, are the
// output's bands, the only components decoded.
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
                                  ByteOrder wordOrder = ByteOrder::Big, int reduce = 0,
                                  const std::vector<uint32_t>& j2kBands = {});

// The region in `order` with `bands` (0-based, in output order; empty:
// every band), decoded once into the final array; 12-bit samples in the
// machine's order when `toNative`, else big-endian.
OrderedArray readCompressedOrdered(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                                   const AxisRange& cols, const std::vector<uint32_t>& bands, MemoryOrder order,
                                   bool toNative, bool allowTruncated);

}  // namespace velkor_embed
