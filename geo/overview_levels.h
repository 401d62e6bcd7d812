// geo/overview_levels.h
//
// The levels of a GeoTIFF: the chip alone, or for a COG the chip and its
// overviews, each half the one before (rounded up) until one tile holds a
// level; and the reductions by two that make a level from the one above
// (2 x 2 nearest or average, or cubic over 8 x 8).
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

// Rows and columns of the level above a cubic reduction reads on each side
// of the pixels it halves.
inline constexpr uint32_t kCubicMargin = 3;

// Where a window lies in its level: its first row and column, and the
// level's size (the cubic reduction's taps stop at the level's edges).
struct WindowInLevel {
    uint32_t row = 0, col = 0;
    uint32_t levelRows = 0, levelCols = 0;
};

// The cubic reduction by two of output rows [outRow, outRow + outRows) and
// columns [outCol, outCol + outCols) of the next level, from a window of the
// level above placed at `at` that holds every source pixel they need (up to
// kCubicMargin beyond the pixels they halve, inside the level): Keys' cubic
// convolution (a = -1/2) stretched over eight source pixels along each axis
// (weights -3, -9, 29, 111, 111, 29, -9, -3 in 256ths), renormalized where
// the level's edge cuts it; integers in exact integer arithmetic, rounded
// half up and held to their range; floats in double (long double for
// double samples); complex samples filtered as their real and imaginary
// parts.
void reduceWindowCubic(const PixelWindow& v, const WindowInLevel& at, uint32_t outRow, uint32_t outRows,
                       uint32_t outCol, uint32_t outCols, uint32_t bands, const SampleFormat& f, uint8_t* out,
                       size_t outStride);

}  // namespace velkor_embed::geotiff
