// geo/level_encoding.h
//
// The two passes over windows: encoding levels into compressed tiles handed
// over in file order, and reducing a level 2 x 2 into a spill for the next
// (average overviews).
// A reader would get wrong: windows are compressed out of order on the pool,
// at most two per thread ahead of the oldest one not yet handed over, but
// the sink always gets them in window order, from whichever thread finished
// the next one, so the file does not depend on the thread count.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "geo/level_windows.h"
#include "geo/tile_encoder.h"

namespace velkor_embed::geotiff {

// The compressed tiles of one window of a level, handed over in file order.
using TileSink = std::function<void(size_t level, std::vector<EncodedTile>&)>;

// Encodes the levels of `sources` in that order as one run of windows, so
// no level waits for the last windows of the one before. `tilesDone` gets
// the fraction of the tiles handed over.
void encodeLevels(const Plan& p, const std::vector<LevelSource>& sources, const TileSink& sink,
                  const std::function<void(double)>& tilesDone);

// Level `from.level + 1` as the 2 x 2 reduction of `from` (nearest or
// average as the plan says), written into `nextSpill` in C order; windows
// in any order, each into its own part of the spill.
void reduceLevel(const Plan& p, const LevelSource& from, int nextSpill);

}  // namespace velkor_embed::geotiff
