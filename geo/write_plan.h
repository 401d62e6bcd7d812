// geo/write_plan.h
//
// Everything decided before the first tile is written: the bands, the
// sample format (from one pixel read first), the tile side and interleave
// within the window budget, the levels, the photometric interpretation and
// colour map, the georeference, the metadata, BigTIFF or not; and the
// directory fields of each level.
// A reader would get wrong: the tile asked for is a ceiling, not a promise:
// when one tile of every band (all its planes, when planar) would pass
// kWindowBytes the side is halved (never below 16), and an image whose
// 16 x 16 tile still would (more than 16 KiB a pixel) is stored one plane
// per band, its windows taking groups of planes. So a small image with
// many bands is not padded to thousands of mostly empty large tiles. A palette
// image's overviews are always nearest: an average of indices is no colour.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "geo/georeferencing.h"
#include "geo/geotiff_writer.h"
#include "geo/overview_levels.h"
#include "geo/tile_encoder.h"

namespace velkor_embed::geotiff {

// The most bytes a window (and a tile, and a module call of the writer)
// holds, whatever the band count: a few MB.
inline constexpr uint64_t kWindowBytes = uint64_t(4) << 20;

struct TileChoice {
    uint32_t tile = 512;
    bool planar = false;
};

// The tile side (`asked` or a halving of it, a multiple of 16) and the
// interleave for samples of `sampleBytes` bytes and `bands` bands, so that
// one tile of every band holds at most `budget` bytes where a 16 x 16 tile
// can, and planar where it cannot.
TileChoice chooseTiles(uint32_t asked, bool planar, uint32_t bands, size_t sampleBytes, uint64_t budget);

struct Plan {
    const GeoTiffSource* source = nullptr;
    GeoTiffOptions options;       // tile, planar and resampling as decided, not as asked
    std::vector<uint32_t> bands;  // 0-based, in output order
    uint32_t imageBands = 0;      // what a module read returns per pixel
    SampleFormat format;
    TileLayout tiles;
    std::vector<Level> levels;
    Georeference geo;
    std::string metadata;
    std::string nodata;  // GDAL's nodata tag: the pad value, empty when the image has none
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<uint16_t> colourMap;  // red, green, blue: 2^fileBits entries each, for PHOTOMETRIC_PALETTE
    bool bigTiff = false;
};

// Reads one pixel (the module's element type, or its refusal) and decides
// the rest. `bigTiffAbove`: uncompressed bytes of every level's tiles past
// which the file is a BigTIFF.
Plan makePlan(const GeoTiffSource& source, const GeoTiffOptions& options, uint64_t bigTiffAbove);

// The fields of level `level`'s directory; the chip's (level 0) also has
// the georeference and the metadata.
void setDirectoryFields(TIFF* tif, const Plan& p, size_t level);

}  // namespace velkor_embed::geotiff
