// embed/compressed_region.h
//
// The read of a region of a compressed image segment (nitf::hasCodec): the
// codec layer decodes the blocks (or JPEG 2000 tiles) the region meets on
// the pool, and the result is the ModuleOutput a module call gives for the
// same region of the uncompressed image (column-major rows x cols x bands;
// logical for bi-level),
// so every path after it (orders, band choices, LUTs, GeoTIFF) is the one
// of an uncompressed image.
// A reader would get wrong: the module is not called; its pool's threads
// run the decoders, one decoder per task. `reduce` (JPEG 2000 only) reads
// the codestream's 1 / 2^reduce resolution, in whose positions rows and
// cols count.
#pragma once

#include <string>

#include "embed/call.h"
#include "embed/inputs.h"
#include "nitf/header.h"

namespace velkor_embed {

ModuleOutput readCompressedRegion(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                                  const AxisRange& cols, bool allowTruncated = false, int reduce = 0);

}  // namespace velkor_embed
