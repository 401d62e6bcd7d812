// geo/georeferencing.cpp
//
// See georeferencing.h. A UTM footprint is fitted on the grid first (with a
// metre-sized tolerance), and in longitude/latitude only when that fails,
// so a north-up UTM image gets its projected transform, not a skewed one.
#include "geo/georeferencing.h"

#include <geotiff/geotiffio.h>
#include <geotiff/xtiffio.h>

#include <cmath>

#include "geo/tiff_io.h"

namespace velkor_embed::geotiff {
namespace {

// Image pixel coordinates (pixel-is-area) to the chip's.
double toChip(double image, const AxisRange& axis) { return (image - 0.5 - axis.start) / axis.incr + 0.5; }

// Fills the twelve scalars by hand in the tag's order, then the four coefficient groups from index
// 12 on, and last moves the line and sample terms to the chip's pixels. The ground terms and the
// coefficients stay as they are.
std::array<double, 92> rpcTagValues(const nitf::RpcCoefficients& c, const AxisRange& rows, const AxisRange& cols)
{
    std::array<double, 92> r{c.errBias,   c.errRand,   c.lineOff,   c.sampOff,  c.latOff,    c.longOff,
                             c.heightOff, c.lineScale, c.sampScale, c.latScale, c.longScale, c.heightScale};
    size_t k = 12;
    for (const auto* group : {&c.lineNum, &c.lineDen, &c.sampNum, &c.sampDen})
        for (double v : *group) r[k++] = v;
    // The offset and the scale change together, so the normalised value (line - offset) / scale is
    // the same for a chip line as for the image line it came from. With start 100 and incr 2, an
    // offset of 500 becomes 200 and a scale of 400 becomes 200. These are pixel indices, so there
    // is no half-pixel term as in toChip.
    r[2] = (r[2] - rows.start) / rows.incr, r[7] /= rows.incr;
    r[3] = (r[3] - cols.start) / cols.incr, r[8] /= cols.incr;
    return r;
}

}  // namespace

std::optional<GeoTransform> affineFit(const std::array<Point, 4>& c, uint32_t cols, uint32_t rows, double tolerance)
{
    // cols - 1 and rows - 1 are divisors below, and a single row or column gives no second
    // direction to fit.
    if (cols < 2 || rows < 2) return std::nullopt;
    // The diagonals of a parallelogram share their midpoint, so c0 + c2 must equal c1 + c3. The
    // tolerance is in the corners' own unit, metres or degrees.
    if (std::fabs(c[0].x + c[2].x - c[1].x - c[3].x) > tolerance ||
        std::fabs(c[0].y + c[2].y - c[1].y - c[3].y) > tolerance)
        return std::nullopt;
    GeoTransform t{};
    // The corners are pixel centres, so 100 columns span 99 steps: x from 500005 to 500995 gives
    // 990 / 99 = 10 per column.
    t[1] = (c[1].x - c[0].x) / (cols - 1);
    t[2] = (c[3].x - c[0].x) / (rows - 1);
    t[4] = (c[1].y - c[0].y) / (cols - 1);
    t[5] = (c[3].y - c[0].y) / (rows - 1);
    // Steps back half a pixel along both axes, from the centre of the first pixel to its outer
    // corner: 500005 - 5 = 500000 in a north-up grid of 10 m pixels.
    t[0] = c[0].x - 0.5 * t[1] - 0.5 * t[2];
    t[3] = c[0].y - 0.5 * t[4] - 0.5 * t[5];
    return t;
}

std::optional<UtmGrid> utmGridOf(const footprint::Footprint& f)
{
    if (!f.decoded || !f.onUtmGrid) return std::nullopt;
    UtmGrid g;
    const int zone = f.utmCorners[0].zone;
    for (size_t k = 0; k < 4; ++k) {
        // Each zone has its own easting origin, so corners from two zones cannot be fitted
        // together.
        if (f.utmCorners[k].zone != zone) return std::nullopt;
        g.corners[k] = {f.utmCorners[k].easting, f.utmCorners[k].northing};
    }
    // Zone 33 gives 32633 in the north and 32733 in the south.
    g.epsg = (f.utmNorth ? 32600 : 32700) + zone;
    return g;
}

Georeference georeferenceOf(const footprint::Footprint& f, const std::optional<nitf::RpcCoefficients>& rpc,
                            uint32_t imageRows, uint32_t imageCols, const AxisRange& rows, const AxisRange& cols)
{
    Georeference g;
    if (f.decoded) {
        std::optional<GeoTransform> affine;
        if (const auto grid = utmGridOf(f)) {
            affine = affineFit(grid->corners, imageCols, imageRows, 1e-6);
            // Set only when the grid fit succeeds; otherwise epsg keeps its default 4326, which
            // matches the longitude/latitude used by both fallbacks.
            if (affine) g.epsg = grid->epsg;
        }
        std::array<Point, 4> lonlat{};
        for (size_t k = 0; k < 4; ++k) lonlat[k] = {f.corners[k].longitude, f.corners[k].latitude};
        if (!affine) affine = affineFit(lonlat, imageCols, imageRows, 1e-9);
        if (affine) {
            // Composed with chip -> image: image = start + incr * (chip - 0.5) + 0.5.
            const GeoTransform& a = *affine;
            // The image coordinate of the chip's outer corner (chip = 0). With start 10 and incr 2
            // it is 9.5, so the chip's first centre, 0.5, falls on 10.5, the centre of image pixel
            // 10.
            const double px0 = cols.start + 0.5 - 0.5 * cols.incr, py0 = rows.start + 0.5 - 0.5 * rows.incr;
            g.kind = Georeference::Kind::Transform;
            g.transform = {a[0] + a[1] * px0 + a[2] * py0, a[1] * cols.incr, a[2] * rows.incr,
                           a[3] + a[4] * px0 + a[5] * py0, a[4] * cols.incr, a[5] * rows.incr};
        } else {
            // The GCPs are the whole image's corners even when the chip is a window, so they may
            // lie outside it: image column 0 with start 10 and incr 2 lands at chip pixel -4.5.
            const std::array<Point, 4> pixels{Point{0.5, 0.5}, Point{imageCols - 0.5, 0.5},
                                              Point{imageCols - 0.5, imageRows - 0.5}, Point{0.5, imageRows - 0.5}};
            g.kind = Georeference::Kind::Gcps;
            for (size_t k = 0; k < 4; ++k)
                g.tiepoints.insert(g.tiepoints.end(), {toChip(pixels[k].x, cols), toChip(pixels[k].y, rows), 0,
                                                       lonlat[k].x, lonlat[k].y, 0});
        }
    }
    // Independent of the footprint: an image whose footprint is not decoded still gets its RPC
    // tag.
    if (rpc) g.rpc = rpcTagValues(*rpc, rows, cols);
    return g;
}

namespace {

void writeGeoKeys(TIFF* tif, const Georeference& g)
{
    if (g.kind == Georeference::Kind::None) return;
    if (g.kind == Georeference::Kind::Gcps) {
        // The count goes before the pointer: six doubles per GCP, 24 for the four corners.
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, static_cast<uint32_t>(g.tiepoints.size()), g.tiepoints.data());
    } else if (g.transform[2] == 0 && g.transform[4] == 0) {
        // The pixel scale tag takes y as positive for lines running south, hence the sign change.
        // It has no place for rotation terms, so this form is used only when t[2] and t[4] are
        // exactly zero.
        const double scale[3] = {g.transform[1], -g.transform[5], 0};
        const double tie[6] = {0, 0, 0, g.transform[0], g.transform[3], 0};
        TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    } else {
        const auto& t = g.transform;
        // A 4 x 4 matrix in row order taking (pixel, line, 0, 1) to (x, y, 0, 1).
        const double m[16] = {t[1], t[2], 0, t[0], t[4], t[5], 0, t[3], 0, 0, 0, 0, 0, 0, 0, 1};
        TIFFSetField(tif, TIFFTAG_GEOTRANSMATRIX, 16, m);
    }
    GTIF* gtif = GTIFNew(tif);
    if (!gtif) failTiff("cannot write the GeoTIFF keys");
    // Must agree with affineFit and toChip, which put pixel centres at .5; pixel-is-point would
    // shift the image by half a pixel.
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    if (g.epsg == 4326) {
        GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic);
        GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, 4326);
        GTIFKeySet(gtif, GeogAngularUnitsGeoKey, TYPE_SHORT, 1, Angular_Degree);
    } else {
        GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
        GTIFKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, g.epsg);
        GTIFKeySet(gtif, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
    }
    // The keys reach the TIFF's tags only here; GTIFFree then releases the key handle and leaves
    // `tif` open.
    GTIFWriteKeys(gtif);
    GTIFFree(gtif);
}

}  // namespace

void writeGeoreference(TIFF* tif, const Georeference& g)
{
    writeGeoKeys(tif, g);
    if (g.rpc) TIFFSetField(tif, kRpcTag, 92, g.rpc->data());
}

}  // namespace velkor_embed::geotiff
