// geo/map_coordinates.cpp
//
// See map_coordinates.h. The RPC model's inverse is Newton's method on its
// two ratios of polynomials, from the model's centre, with the derivatives
// taken exactly; it stops at a thousandth of a millimetre of pixel, and a
// point where it does not get there in 50 steps is an error rather than a
// guess.
#include "geo/map_coordinates.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "host/error_identifiers.h"
#include "runtime/host_runtime.h"

namespace velkor_embed::geotiff {
namespace {

// Being [[noreturn]] lets rpcGround, groundOf and pixelOf end in this call with no return value
// after it.
[[noreturn]] void failMapping(const std::string& message) { throw hz::Error(error_id::geoPixelMapping, message); }
[[noreturn]] void failBounds(const std::string& message) { throw hz::Error(error_id::geoBounds, message); }

// At most ten significant digits, for error messages only; the longest result, such as
// -1.234567891e-308, is 17 characters and fits the buffer.
std::string numberText(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// The least-squares affine map of four (pixel, line) -> (x, y) tie points.
GeoTransform fitTiepoints(const std::vector<double>& tie)
{
    // Normal equations of [1 px py] a = v, solved for x and y.
    double s[3][3] = {}, bx[3] = {}, by[3] = {};
    // Tie points come as runs of six numbers: pixel and line at k and k + 1, ground x and y at k +
    // 3 and k + 4; the other two are not read. The bound k + 5 leaves out an incomplete last run.
    for (size_t k = 0; k + 5 < tie.size(); k += 6) {
        const double row[3] = {1, tie[k], tie[k + 1]};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) s[i][j] += row[i] * row[j];
            bx[i] += row[i] * tie[k + 3], by[i] += row[i] * tie[k + 4];
        }
    }
    const auto det3 = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det3(s);
    // Each unknown is the determinant of s with its column replaced by b, over the determinant of
    // s. The matrix is the same for x and y, so d is computed once and solve runs twice.
    const auto solve = [&](const double b[3], double out[3]) {  // Cramer's rule
        for (int c = 0; c < 3; ++c) {
            double m[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) m[i][j] = j == c ? b[i] : s[i][j];
            out[c] = det3(m) / d;
        }
    };
    double ax[3], ay[3];
    solve(bx, ax);
    solve(by, ay);
    // The unknowns come out as constant, per pixel, per line, which is the coefficient order
    // affineForward reads.
    return {ax[0], ax[1], ax[2], ay[0], ay[1], ay[2]};
}

// The twenty terms of an RPC00B polynomial in normalized longitude L,
// latitude P and height H, and their derivatives in L and P.
struct Terms {
    // The three arrays run in parallel: dL[k] and dP[k] are the derivatives of value[k], so one
    // dot product with a coefficient array gives a polynomial or its slope.
    std::array<double, 20> value, dL, dP;
};

Terms termsOf(double L, double P, double H)
{
    Terms t;
    // The order of the terms must match the order of the coefficients in RpcCoefficients. A change
    // here has to be made at the same index in dL and dP: term 14 is L * L * P, so dL[14] is 2 * L
    // * P and dP[14] is L * L. H has no derivative array because the height stays fixed while the
    // model is inverted.
    t.value = {1,         L,         P,         H,         L * P,     L * H,     P * H,
               L * L,     P * P,     H * H,     P * L * H, L * L * L, L * P * P, L * H * H,
               L * L * P, P * P * P, P * H * H, L * L * H, P * P * H, H * H * H};
    t.dL = {0, 1, 0, 0, P, H, 0, 2 * L, 0, 0, P * H, 3 * L * L, P * P, H * H, 2 * L * P, 0, 0, 2 * L * H, 0, 0};
    t.dP = {0, 0, 1, 0, L, 0, H, 0, 2 * P, 0, L * H, 0, 2 * L * P, 0, L * L, 3 * P * P, H * H, 0, 2 * P * H, 0};
    return t;
}

double dot(const std::array<double, 20>& a, const std::array<double, 20>& b)
{
    double s = 0;
    for (size_t k = 0; k < 20; ++k) s += a[k] * b[k];
    return s;
}

// The model at ground (x = longitude, y = latitude): pixel-is-area
// position, and its derivatives in longitude and latitude.
struct RpcValue {
    Point pixel;
    double dColdLon = 0, dColdLat = 0, dRowdLon = 0, dRowdLat = 0;
};

RpcValue rpcAt(const nitf::RpcCoefficients& c, double lon, double lat, double height)
{
    // Divides by the scales unchecked; pixelMapOf chooses the RPC kind only when all five scales
    // are nonzero.
    const double L = (lon - c.longOff) / c.longScale, P = (lat - c.latOff) / c.latScale;
    const double H = (height - c.heightOff) / c.heightScale;
    const Terms t = termsOf(L, P, H);
    RpcValue v;
    const auto ratio = [&](const std::array<double, 20>& num, const std::array<double, 20>& den, double scale,
                           double offset, double& value, double& dLon, double& dLat) {
        const double n = dot(num, t.value), d = dot(den, t.value);
        if (d == 0 || !std::isfinite(n / d))
            failMapping("the RPC model has no value at longitude " + numberText(lon) + ", latitude " + numberText(lat) +
                        " (its denominator is 0)");
        // The model counts from pixel centres, so 0.5 turns its result into a pixel-is-area
        // position: a model value of 0 becomes 0.5, the centre of the first pixel.
        value = n / d * scale + offset + 0.5;
        // The quotient rule gives the slope in normalized longitude; the sample or line scale
        // turns it into pixels, and dividing by longScale (latScale below) makes it a slope per
        // degree.
        dLon = (dot(num, t.dL) * d - n * dot(den, t.dL)) / (d * d) * scale / c.longScale;
        dLat = (dot(num, t.dP) * d - n * dot(den, t.dP)) / (d * d) * scale / c.latScale;
    };
    ratio(c.sampNum, c.sampDen, c.sampScale, c.sampOff, v.pixel.x, v.dColdLon, v.dColdLat);
    ratio(c.lineNum, c.lineDen, c.lineScale, c.lineOff, v.pixel.y, v.dRowdLon, v.dRowdLat);
    return v;
}

// Each step evaluates the model at the current guess, measures the miss in pixels and solves the 2
// x 2 system of derivatives for the move in longitude and latitude. An error thrown by rpcAt at a
// guess on the way passes straight to the caller.
Point rpcGround(const nitf::RpcCoefficients& c, Point pixel, double height)
{
    double lon = c.longOff, lat = c.latOff;
    for (int step = 0; step < 50; ++step) {
        const RpcValue v = rpcAt(c, lon, lat, height);
        const double ex = pixel.x - v.pixel.x, ey = pixel.y - v.pixel.y;
        if (std::fabs(ex) < 1e-9 && std::fabs(ey) < 1e-9) return {lon, lat};
        const double det = v.dColdLon * v.dRowdLat - v.dColdLat * v.dRowdLon;
        // A zero determinant means that column and row change along the same ground direction, so
        // no single step is defined; the loop ends in the error below.
        if (det == 0 || !std::isfinite(det)) break;
        // Both updates use the derivatives and misses of the same evaluation v, so the order of
        // these two lines does not matter.
        lon += (ex * v.dRowdLat - ey * v.dColdLat) / det;
        lat += (ey * v.dColdLon - ex * v.dRowdLon) / det;
        if (!std::isfinite(lon) || !std::isfinite(lat)) break;
    }
    failMapping("the RPC model has no ground position for pixel (" + numberText(pixel.x) + ", " + numberText(pixel.y) +
                ") at height " + numberText(height) + " m: its inverse does not converge");
}

Point affineForward(const GeoTransform& t, Point p)
{
    // With t = {500000, 10, 0, 4000000, 0, -10}, pixel position (2.5, 1.5) gives x = 500000 + 25 =
    // 500025 and y = 4000000 - 15 = 3999985.
    return {t[0] + t[1] * p.x + t[2] * p.y, t[3] + t[4] * p.x + t[5] * p.y};
}

Point affineInverse(const GeoTransform& t, Point g)
{
    const double det = t[1] * t[5] - t[2] * t[4];
    if (det == 0 || !std::isfinite(det)) failMapping("the image's geotransform cannot be inverted");
    const double dx = g.x - t[0], dy = g.y - t[3];
    // The example of affineForward in reverse: dx = 25, dy = -15 and det = -100 give (25 * -10) /
    // -100 = 2.5 and (-15 * 10) / -100 = 1.5.
    return {(dx * t[5] - dy * t[2]) / det, (dy * t[1] - dx * t[4]) / det};
}

struct ProjContext {
    PJ_CONTEXT* ctx = proj_context_create();
    ~ProjContext() { proj_context_destroy(ctx); }
};

struct ProjDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};

// The box (west, south, east, north) in `crs` as the envelope of its edges
// in EPSG:`epsg`, both in x = east, y = north order.
std::array<double, 4> reprojectedBox(const std::array<double, 4>& b, const std::string& crs, int epsg)
{
    // Declared before the PJ pointers so that it is destroyed after them: they were created in
    // this context.
    ProjContext proj;
    proj_log_level(proj.ctx, PJ_LOG_NONE);
    std::unique_ptr<PJ, ProjDeleter> source(proj_create(proj.ctx, crs.c_str()));
    // proj_create also accepts text that is not a CRS, such as a pipeline, hence the second test.
    if (!source || !proj_is_crs(source.get())) failBounds("the bounds' CRS '" + crs + "' is not a CRS PROJ knows");
    const std::string target = "EPSG:" + std::to_string(epsg);
    std::unique_ptr<PJ, ProjDeleter> raw(proj_create_crs_to_crs(proj.ctx, crs.c_str(), target.c_str(), nullptr));
    // Normalizing makes both ends take x = east, y = north; without it, EPSG:4326 would expect
    // latitude first and the box would be read with its axes swapped. The result is a new object,
    // so raw keeps its own owner.
    std::unique_ptr<PJ, ProjDeleter> transform(raw ? proj_normalize_for_visualization(proj.ctx, raw.get()) : nullptr);
    if (!transform) failBounds("PROJ has no transformation from '" + crs + "' to " + target);
    std::array<double, 4> out{};
    // The 21 is the number of extra points PROJ puts on each edge, so that edges which curve in
    // the target CRS still lie inside the envelope.
    if (!proj_trans_bounds(proj.ctx, transform.get(), PJ_FWD, b[0], b[1], b[2], b[3], &out[0], &out[1], &out[2],
                           &out[3], 21) ||
        !std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); }))
        failBounds("PROJ cannot move the bounds from '" + crs + "' to " + target);
    return out;
}

}  // namespace

PixelMap pixelMapOf(const footprint::Footprint& f, const std::optional<nitf::RpcCoefficients>& rpc, uint32_t imageRows,
                    uint32_t imageCols)
{
    PixelMap m;
    m.rows = imageRows, m.cols = imageCols;
    // Returns a map of kind None before imageRows - 1 or imageCols - 1 below could wrap around to
    // 4294967295.
    if (imageRows == 0 || imageCols == 0) return m;
    const AxisRange rows{0, 1, imageRows - 1}, cols{0, 1, imageCols - 1};
    const Georeference g = georeferenceOf(f, rpc, imageRows, imageCols, rows, cols);
    // An exact transform wins even when an RPC model is present. A model with a zero scale is
    // passed over, leaving the corner fit if there is one and otherwise kind None, which groundOf
    // and pixelOf report as an error.
    if (g.kind == Georeference::Kind::Transform) {
        m.kind = PixelMap::Kind::Transform, m.epsg = g.epsg, m.transform = g.transform;
    } else if (rpc && rpc->longScale != 0 && rpc->latScale != 0 && rpc->heightScale != 0 && rpc->lineScale != 0 &&
               rpc->sampScale != 0) {
        m.kind = PixelMap::Kind::Rpc, m.epsg = 4326, m.rpc = *rpc;
    } else if (g.kind == Georeference::Kind::Gcps) {
        m.kind = PixelMap::Kind::Gcps, m.epsg = g.epsg, m.transform = fitTiepoints(g.tiepoints);
    }
    return m;
}

Point groundOf(const PixelMap& m, Point pixel, double height)
{
    switch (m.kind) {
    case PixelMap::Kind::Transform:
    case PixelMap::Kind::Gcps: return affineForward(m.transform, pixel);
    case PixelMap::Kind::Rpc: return rpcGround(m.rpc, pixel, height);
    case PixelMap::Kind::None: break;
    }
    failMapping("the image has no geotransform, RPC model or corners that place its pixels on the ground");
}

Point pixelOf(const PixelMap& m, Point ground, double height)
{
    switch (m.kind) {
    case PixelMap::Kind::Transform:
    case PixelMap::Kind::Gcps: return affineInverse(m.transform, ground);
    // The forward model gives the pixel directly, with no iteration; only groundOf needs the
    // Newton steps.
    case PixelMap::Kind::Rpc: return rpcAt(m.rpc, ground.x, ground.y, height).pixel;
    case PixelMap::Kind::None: break;
    }
    failMapping("the image has no geotransform, RPC model or corners that place its pixels on the ground");
}

PixelWindow windowOfBounds(const PixelMap& m, const std::array<double, 4>& bounds, const std::string& crs,
                           double height)
{
    const std::string box = "(west " + numberText(bounds[0]) + ", south " + numberText(bounds[1]) + ", east " +
                            numberText(bounds[2]) + ", north " + numberText(bounds[3]) + ")";
    // Written as negated "less than", so an empty box with west equal to east is refused as well
    // as a reversed one.
    if (!std::all_of(bounds.begin(), bounds.end(), [](double v) { return std::isfinite(v); }) ||
        !(bounds[0] < bounds[2]) || !(bounds[1] < bounds[3]))
        failBounds("the bounds " + box + " are not an area: give finite numbers with west < east and south < north");
    // For kind None pixelOf always throws, so the caller gets the mapping error before any CRS
    // work; the empty point is never used.
    if (m.kind == PixelMap::Kind::None) pixelOf(m, {}, height);  // the image's error
    const std::array<double, 4> b = reprojectedBox(bounds, crs, m.epsg);
    // The box's edges, sampled so that a curved image of them (an RPC model) is covered.
    double left = INFINITY, right = -INFINITY, top = INFINITY, bottom = -INFINITY;
    constexpr int kSteps = 20;
    // Each k takes one point on each of the four edges, 21 per edge with the corners included. The
    // division is in double, since the product before it already is.
    for (int k = 0; k <= kSteps; ++k) {
        const double fx = b[0] + (b[2] - b[0]) * k / kSteps, fy = b[1] + (b[3] - b[1]) * k / kSteps;
        for (const Point g : {Point{fx, b[1]}, Point{fx, b[3]}, Point{b[0], fy}, Point{b[2], fy}}) {
            // A point where the RPC model has no value ends the whole call with the mapping error,
            // not the bounds error.
            const Point p = pixelOf(m, g, height);
            left = std::min(left, p.x), right = std::max(right, p.x);
            top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        }
    }
    // Clamping happens before the cast because converting a negative or too large double to
    // uint32_t is undefined.
    const auto clip = [](double v, uint32_t size) { return std::clamp(v, 0.0, double(size)); };
    PixelWindow w;
    // Starts round down and stops round up, so partly covered pixels are kept: in an image 100
    // columns wide, left = -3.2 and right = 12.1 give columns [0, 13).
    w.colStart = static_cast<uint32_t>(std::floor(clip(left, m.cols)));
    w.colStop = static_cast<uint32_t>(std::ceil(clip(right, m.cols)));
    w.rowStart = static_cast<uint32_t>(std::floor(clip(top, m.rows)));
    w.rowStop = static_cast<uint32_t>(std::ceil(clip(bottom, m.rows)));
    // An area wholly outside is clamped to one border, so start equals stop: left = -8 and right =
    // -2 both become 0.
    if (w.colStart >= w.colStop || w.rowStart >= w.rowStop)
        failBounds("the bounds " + box + " in " + crs + " miss the image (" + std::to_string(m.rows) + " rows x " +
                   std::to_string(m.cols) + " columns)");
    return w;
}

}  // namespace velkor_embed::geotiff
