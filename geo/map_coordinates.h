// geo/map_coordinates.h
//
// Pixels to ground and back for `Image.xy` / `Image.index` and the window
// of an area (`--bounds`, `read(bounds=...)`): through the image's
// geotransform when its corners make an exact grid, else its RPC model,
// else an affine least-squares fit of its corner GCPs (the order the
// georeference of the .tif follows, geo/georeferencing.h).
// A reader would get wrong: positions here are pixel-is-area, (0, 0) the
// outer corner of the first pixel and (col + 0.5, row + 0.5) its centre;
// the RPC model's own line and sample count from pixel centres, so they are
// these minus 0.5. Ground positions are x = easting or longitude, y =
// northing or latitude, whatever axis order the CRS declares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "geo/georeferencing.h"
#include "nitf/rpc.h"

namespace velkor_embed::geotiff {

struct PixelMap {
    enum class Kind { None, Transform, Rpc, Gcps } kind = Kind::None;
    int epsg = 4326;              // the CRS of ground positions (4326: longitude, latitude)
    GeoTransform transform{};     // Transform, and Gcps' fit
    nitf::RpcCoefficients rpc{};  // Rpc
    uint32_t rows = 0, cols = 0;  // the image's size
};

// The map of a whole image of imageRows x imageCols from its footprint and
// RPC model.
PixelMap pixelMapOf(const footprint::Footprint& f, const std::optional<nitf::RpcCoefficients>& rpc, uint32_t imageRows,
                    uint32_t imageCols);

// The ground position (x, y) of pixel position (col, row), at `height`
// metres above the ellipsoid for an RPC model (the others ignore it).
// hz::Error geo:pixelMapping when the image has no map or the RPC model's
// inverse does not converge there.
Point groundOf(const PixelMap& m, Point pixel, double height);

// The pixel position (col, row) of ground position (x, y); the same error
// when the image has no map or the position has none.
Point pixelOf(const PixelMap& m, Point ground, double height);

// The rows [rowStart, rowStop) and columns [colStart, colStop) of the
// pixels whose area meets the box (west, south, east, north) given in
// `crs` (anything PROJ takes: "EPSG:4326", WKT, a PROJ string): its edges
// reprojected to the map's CRS, then every pixel touched, clipped to the
// image. hz::Error geo:bounds when the box is malformed, the CRS unknown,
// or the area misses the image.
struct PixelWindow {
    uint32_t rowStart = 0, rowStop = 0, colStart = 0, colStop = 0;
};
PixelWindow windowOfBounds(const PixelMap& m, const std::array<double, 4>& bounds, const std::string& crs,
                           double height);

}  // namespace velkor_embed::geotiff
