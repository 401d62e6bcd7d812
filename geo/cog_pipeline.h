// geo/cog_pipeline.h
//
// A cloud-optimized GeoTIFF: the header, GDAL's structural metadata (the
// "ghost area"), every level's directory with zero-filled tile arrays and
// the arrays first; then the tiles, smallest overview first and the chip
// last, each with its size before it and its last four bytes after it.
// With nearest resampling every level is read from the module with its
// step; with average each overview is first reduced from the level above
// into an unnamed spill file beside the output.
// A reader would get wrong: the tiles are written by a second handle opened
// "r+" after every directory and its arrays are in place, so the arrays lie
// before the data; libtiff then fills them in place, level by level.
#pragma once

#include <functional>

#include "geo/write_plan.h"

namespace velkor_embed::geotiff {

void writeCog(const Plan& p, int fd, const std::function<void(double)>& progress);

}  // namespace velkor_embed::geotiff
