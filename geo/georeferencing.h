// geo/georeferencing.h
//
// Where the chip's pixels lie: the image's footprint (BLOCKA's corners where
// it has them) fitted by least squares to an affine geotransform, rotation
// terms included, when every corner lies within a quarter of a pixel of it
// (on the UTM grid for ICORDS N and S, else in longitude/latitude), else its
// corners as four GCPs; and the RPC model moved to the chip's pixels.
// Written as GeoTIFF keys (libgeotiff) and the RPC coefficient tag.
// A reader would get wrong: the corners stand at the centres of the image's
// corner pixels (pixel-is-area), so the transform's origin is half a pixel
// up and left of the first corner; a window or a step moves every result to
// the chip's own pixels.
#pragma once

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "embed/inputs.h"
#include "geo/footprint.h"
#include "nitf/rpc.h"

namespace velkor_embed::geotiff {

inline constexpr ttag_t kRpcTag = 50844;

struct Point {
    double x = 0, y = 0;
};

// x = t0 + t1 * pixel + t2 * line; y = t3 + t4 * pixel + t5 * line.
using GeoTransform = std::array<double, 6>;

// The least-squares transform through four corners at the centres of the
// corner pixels of a cols x rows image (order: first row first column, first
// row last column, last row last column, last row first column), when every
// corner lies within `tolerance` of it; none for one row or one column.
std::optional<GeoTransform> affineFit(const std::array<Point, 4>& corners, uint32_t cols, uint32_t rows,
                                      double tolerance);

// affineFit with the tolerance a quarter of the fitted pixel size (the mean
// of the transform's four terms' magnitudes, halved): the rule by which an
// image's corners make a grid rather than GCPs.
std::optional<GeoTransform> gridFit(const std::array<Point, 4>& corners, uint32_t cols, uint32_t rows);

// The footprint's corners on the UTM grid when all four lie in one zone:
// the EPSG code of the zone (326zz north, 327zz south) and the corners as
// easting (x), northing (y).
struct UtmGrid {
    int epsg = 0;
    std::array<Point, 4> corners{};
};
std::optional<UtmGrid> utmGridOf(const footprint::Footprint& f);

struct Georeference {
    enum class Kind { None, Gcps, Transform } kind = Kind::None;
    int epsg = 4326;                // of the transform and of the GCPs (UTM for one zone's N or S)
    std::vector<double> tiepoints;  // (pixel, line, 0, x, y, 0) per GCP
    GeoTransform transform{};
    std::optional<std::array<double, 92>> rpc;  // the TIFF tag's order
};

// The georeference of the chip (rows x cols of an image of imageRows x
// imageCols) from the image's footprint and RPC model.
Georeference georeferenceOf(const footprint::Footprint& f, const std::optional<nitf::RpcCoefficients>& rpc,
                            uint32_t imageRows, uint32_t imageCols, const AxisRange& rows, const AxisRange& cols);

// The GeoTIFF keys and tags of `g` (none for Kind::None), and the RPC tag.
void writeGeoreference(TIFF* tif, const Georeference& g);

}  // namespace velkor_embed::geotiff
