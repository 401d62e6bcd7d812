// geo/level_windows.h
//
// A level cut into windows, and a window's pixels read: a window is one row
// of tiles by a group of tile columns (by a group of bands when planar),
// its pixels read from the module with the level's step or from the spill
// an average reduction wrote, pixel-interleaved in the machine's order.
// A reader would get wrong: a window is at most kWindowBytes, and so is
// each module call that reads it: the module returns every band of the
// image, so a window of an image with many bands is read in slices of rows
// (of columns, when one row is already too much).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geo/write_plan.h"

namespace velkor_embed::geotiff {

// Where a level's pixels come from: the module (read with the level's
// step), or the spill its reduction from the level above was written to.
struct LevelSource {
    size_t level = 0;
    int spill = -1;  // the level's pixels in C order; -1: the module
};

// A level's windows: strips of one tile row, each cut into groups of
// `groupTiles` tile columns and (planar) groups of `groupBands` bands.
struct WindowGrid {
    uint32_t groupTiles = 1, groupCount = 1;
    uint32_t groupBands = 1, bandGroupCount = 1;
    size_t count = 0;
};

// Enough windows for about four per thread (so a level's last windows leave
// few threads idle), none over `budget` bytes but for a single tile.
WindowGrid windowGridOf(const Level& l, uint32_t tile, uint32_t bands, size_t sampleBytes, bool planar, size_t threads,
                        uint64_t budget);

struct WindowPlace {
    uint32_t strip = 0, tileCol = 0;
    uint32_t y0 = 0, rows = 0, c0 = 0, cols = 0;
    uint32_t firstBand = 0, bandCount = 0;  // of the output's bands
};

// Window `i` (strip by strip, then tile group, then band group).
WindowPlace placeOf(const Level& l, const WindowGrid& g, uint32_t tile, uint32_t bands, size_t i);

// The window's pixels (its bands only) into `pixels`.
PixelWindow readLevelWindow(const Plan& p, const LevelSource& s, const WindowPlace& at, std::vector<uint8_t>& pixels);

}  // namespace velkor_embed::geotiff
