// geo/plain_pipeline.h
//
// A plain tiled GeoTIFF: one directory, the chip's tiles appended in window
// order as they are compressed, the directory written last.
// A reader would get wrong: the tiles lie in the file in the order windows
// finish in sequence, which for a pixel-interleaved file is row-major
// whatever the window grid.
#pragma once

#include <functional>

#include "geo/write_plan.h"

namespace velkor_embed::geotiff {

void writePlain(const Plan& p, int fd, const std::function<void(double)>& progress);

}  // namespace velkor_embed::geotiff
