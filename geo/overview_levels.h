// geo/overview_levels.h
//
// The levels of a GeoTIFF: the chip alone, or for a COG the chip and its
// overviews, each half the one before (rounded up) until one tile holds a
// level; and the 2 x 2 reduction that makes a level from the one above.
// A reader would get wrong: an average is exact for every integer width
// (the sum is taken in 128 bits, never in a double), rounded half up
// (toward +infinity, so -1.5 gives -1); floats are averaged in double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geo/sample_format.h"

namespace velkor_embed::geotiff {

struct Level {
    uint32_t width = 0, height = 0;
    uint32_t tilesAcross = 0, tilesDown = 0;
};

Level levelOf(uint32_t width, uint32_t height, uint32_t tile);

// The chip's level first; with `cog`, then halvings until a level fits in
// one tile.
std::vector<Level> planLevels(uint32_t width, uint32_t height, uint32_t tile, bool cog);

// A window of a level, pixel-interleaved (C order: rows, columns, bands) in
// the machine's byte order: row r starts at data + r * rowStride.
struct PixelWindow {
    const uint8_t* data = nullptr;
    size_t rowStride = 0;
    uint32_t rows = 0, cols = 0;
};

// The 2 x 2 reduction of a window that starts at an even row and column,
// into ceil(rows / 2) rows of ceil(cols / 2) pixels at `out`, rows
// `outStride` bytes apart: the top-left pixel of each 2 x 2 (nearest), or
// the mean of the pixels of it present (average; at an odd last row or
// column only those inside the window; complex samples: the real and the
// imaginary parts averaged apart).
void reduceWindow(const PixelWindow& v, uint32_t bands, const SampleFormat& f, bool average, uint8_t* out,
                  size_t outStride);

}  // namespace velkor_embed::geotiff
