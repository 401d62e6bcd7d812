// geo/tile_encoder.h
//
// Tiles cut from a window of pixels and compressed by libtiff's own codecs
// and predictors, through a private TIFF in memory whose written bytes are
// captured; the output file then takes them as raw tiles.
// A reader would get wrong: a tile past the level's right or bottom edge is
// filled with zeros to its whole size, as TIFF tiles always are; a 1-bit
// or other packed tile (12-bit...) is packed most significant bit first,
// rows on whole bytes.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "geo/overview_levels.h"
#include "geo/sample_format.h"

namespace velkor_embed::geotiff {

struct TileLayout {
    uint32_t tile = 512;
    uint16_t samplesPerTile = 1;  // the bands when pixel-interleaved, else 1
    SampleFormat format;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
};

// Tile size, bits, sample format, compression and predictor of `t`.
void setCodecFields(TIFF* tif, const TileLayout& t);

struct EncodedTile {
    uint32_t index;  // libtiff's tile number in the output
    std::vector<uint8_t> bytes;
};

// Where a window lies: its first tile row and column in its level, and the
// planes it holds (planar: bands [firstPlane, firstPlane + planes) of the
// output, the window's pixels holding exactly those bands).
struct WindowTiles {
    uint32_t tileRow = 0, tileCol = 0;
    uint32_t firstPlane = 0, planes = 1;
    uint32_t tilesAcross = 0, tilesDown = 0;  // of the level
};

// The compressed tiles of a window of `bands` bands per pixel, plane by
// plane and left to right.
std::vector<EncodedTile> encodeWindow(const PixelWindow& v, uint32_t bands, bool planar, const WindowTiles& at,
                                      const TileLayout& t);

}  // namespace velkor_embed::geotiff
