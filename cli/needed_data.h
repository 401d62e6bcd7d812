// cli/needed_data.h
//
// How far into the file a read of a region reaches. The module reads every
// block that meets the rectangle from the first to the last wanted row and
// column, and passes the others with a seek; the last block it reads ends
// at byte neededDataBytes() past offsetStart. A file shorter than that is
// refused (nitf:truncated, with the number of missing bytes) before the
// output is allocated, so that a header claiming a huge image cannot make
// the tool allocate it for a tiny file.
// Relies on: nitf/header.h, cli/region_text.h.
#pragma once

#include <cstdint>

#include "cli/region_text.h"
#include "nitf/header.h"

namespace velkor_cli {

// Bytes from offsetStart to the end of the last unit the module reads for
// the region, for the layout's own block arithmetic: in mode R every
// band-row starts on a whole byte, in S the last band's pass is the last.
// Saturates at UINT64_MAX.
uint64_t neededDataBytes(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols);

// Throws nitf::Error "nitf:truncated" when a file of `fileSize` bytes ends
// before those bytes do; the message names image `imageNumber`, where the
// read's data ends and how many bytes are missing.
void checkRegionPresent(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols, uint64_t fileSize,
                        int imageNumber);

}  // namespace velkor_cli
