// geo/geotransform_fit.cpp
//
// See georeferencing.h: the image's corners fitted to an affine transform by
// least squares (so a rotated or sheared grid keeps its rotation terms), the
// UTM grid of an N or S footprint, and the georeference of a chip. No TIFF
// calls: linked into the tool beside its forwarders too, for `info`.
// A reader would get wrong: the fit is accepted when every corner lies
// within a quarter of a pixel of it, not only for exact parallelograms;
// corners rounded to IGEOLO's precision would otherwise lose their grid.
#include <cmath>

#include "geo/georeferencing.h"

namespace velkor_embed::geotiff {
namespace {

// Image pixel coordinates (pixel-is-area) to the chip's.
double toChip(double image, const AxisRange& axis) { return (image - 0.5 - axis.start) / axis.incr + 0.5; }

std::array<double, 92> rpcTagValues(const nitf::RpcCoefficients& c, const AxisRange& rows, const AxisRange& cols)
{
    std::array<double, 92> r{c.errBias,   c.errRand,   c.lineOff,   c.sampOff,  c.latOff,    c.longOff,
                             c.heightOff, c.lineScale, c.sampScale, c.latScale, c.longScale, c.heightScale};
    size_t k = 12;
    for (const auto* group : {&c.lineNum, &c.lineDen, &c.sampNum, &c.sampDen})
        for (double v : *group) r[k++] = v;
    r[2] = (r[2] - rows.start) / rows.incr, r[7] /= rows.incr;
    r[3] = (r[3] - cols.start) / cols.incr, r[8] /= cols.incr;
    return r;
}

// The corner pixels' centres, in IGEOLO's order.
std::array<Point, 4> cornerPixels(uint32_t cols, uint32_t rows)
{
    return {Point{0.5, 0.5}, Point{cols - 0.5, 0.5}, Point{cols - 0.5, rows - 0.5}, Point{0.5, rows - 0.5}};
}

// Least squares of value = offset + a * pixel + b * line over the four
// corners, centred on their means so that UTM-sized values lose nothing.
struct Plane {
    double offset, a, b;
};
Plane leastSquares(const std::array<Point, 4>& pixels, const std::array<double, 4>& values)
{
    double pm = 0, lm = 0, vm = 0;
    for (size_t k = 0; k < 4; ++k) pm += pixels[k].x / 4, lm += pixels[k].y / 4, vm += values[k] / 4;
    double spp = 0, sll = 0, spl = 0, spv = 0, slv = 0;
    for (size_t k = 0; k < 4; ++k) {
        const double p = pixels[k].x - pm, l = pixels[k].y - lm, v = values[k] - vm;
        spp += p * p, sll += l * l, spl += p * l, spv += p * v, slv += l * v;
    }
    const double det = spp * sll - spl * spl;
    const double a = (spv * sll - slv * spl) / det, b = (slv * spp - spv * spl) / det;
    return {vm - a * pm - b * lm, a, b};
}

std::optional<GeoTransform> leastSquaresFit(const std::array<Point, 4>& c, uint32_t cols, uint32_t rows,
                                            double tolerance, bool quarterPixel)
{
    if (cols < 2 || rows < 2) return std::nullopt;
    const std::array<Point, 4> pixels = cornerPixels(cols, rows);
    const Plane x = leastSquares(pixels, {c[0].x, c[1].x, c[2].x, c[3].x});
    const Plane y = leastSquares(pixels, {c[0].y, c[1].y, c[2].y, c[3].y});
    const GeoTransform t{x.offset, x.a, x.b, y.offset, y.a, y.b};
    for (double v : t)
        if (!std::isfinite(v)) return std::nullopt;
    if (quarterPixel) {
        const double pixelSize = 0.5 * (std::fabs(t[1]) + std::fabs(t[2]) + std::fabs(t[4]) + std::fabs(t[5]));
        if (pixelSize == 0) return std::nullopt;
        tolerance = 0.25 * pixelSize;
    }
    for (size_t k = 0; k < 4; ++k) {
        const double ex = t[0] + t[1] * pixels[k].x + t[2] * pixels[k].y - c[k].x;
        const double ey = t[3] + t[4] * pixels[k].x + t[5] * pixels[k].y - c[k].y;
        if (std::fabs(ex) > tolerance || std::fabs(ey) > tolerance) return std::nullopt;
    }
    return t;
}

}  // namespace

std::optional<GeoTransform> affineFit(const std::array<Point, 4>& c, uint32_t cols, uint32_t rows, double tolerance)
{
    return leastSquaresFit(c, cols, rows, tolerance, false);
}

std::optional<GeoTransform> gridFit(const std::array<Point, 4>& c, uint32_t cols, uint32_t rows)
{
    return leastSquaresFit(c, cols, rows, 0, true);
}

std::optional<UtmGrid> utmGridOf(const footprint::Footprint& f)
{
    if (!f.decoded || !f.onUtmGrid) return std::nullopt;
    UtmGrid g;
    const int zone = f.utmCorners[0].zone;
    for (size_t k = 0; k < 4; ++k) {
        if (f.utmCorners[k].zone != zone) return std::nullopt;
        g.corners[k] = {f.utmCorners[k].easting, f.utmCorners[k].northing};
    }
    g.epsg = (f.utmNorth ? 32600 : 32700) + zone;
    return g;
}

Georeference georeferenceOf(const footprint::Footprint& f, const std::optional<nitf::RpcCoefficients>& rpc,
                            uint32_t imageRows, uint32_t imageCols, const AxisRange& rows, const AxisRange& cols)
{
    Georeference g;
    if (f.decoded) {
        // On the UTM grid when all four corners are in one zone, else in longitude/latitude.
        std::array<Point, 4> points{};
        if (const auto grid = utmGridOf(f)) {
            points = grid->corners;
            g.epsg = grid->epsg;
        } else {
            for (size_t k = 0; k < 4; ++k) points[k] = {f.corners[k].longitude, f.corners[k].latitude};
        }
        if (const auto affine = gridFit(points, imageCols, imageRows)) {
            // Composed with chip -> image: image = start + incr * (chip - 0.5) + 0.5.
            const GeoTransform& a = *affine;
            const double px0 = cols.start + 0.5 - 0.5 * cols.incr, py0 = rows.start + 0.5 - 0.5 * rows.incr;
            g.kind = Georeference::Kind::Transform;
            g.transform = {a[0] + a[1] * px0 + a[2] * py0, a[1] * cols.incr, a[2] * rows.incr,
                           a[3] + a[4] * px0 + a[5] * py0, a[4] * cols.incr, a[5] * rows.incr};
        } else {
            const std::array<Point, 4> pixels = cornerPixels(imageCols, imageRows);
            g.kind = Georeference::Kind::Gcps;
            for (size_t k = 0; k < 4; ++k)
                g.tiepoints.insert(g.tiepoints.end(), {toChip(pixels[k].x, cols), toChip(pixels[k].y, rows), 0,
                                                       points[k].x, points[k].y, 0});
        }
    }
    if (rpc) g.rpc = rpcTagValues(*rpc, rows, cols);
    return g;
}

}  // namespace velkor_embed::geotiff
