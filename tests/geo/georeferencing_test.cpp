// tests/geo/georeferencing_test.cpp
//
// The affine fit against transforms known by construction (corners placed
// by a chosen transform at the centres of the corner pixels), UTM corners
// as the footprint decodes them from IGEOLO and as the writer puts them on
// the grid, and the georeference moved to a window and a step of the image.
#include <gtest/gtest.h>

#include <cmath>

#include "geo/georeferencing.h"

namespace velkor_embed::geotiff {
namespace {

// The four corners (pixel centres, IGEOLO order) of a cols x rows image
// under transform t.
std::array<Point, 4> cornersUnder(const GeoTransform& t, uint32_t cols, uint32_t rows)
{
    // Terms 0 to 2 give x and 3 to 5 give y, from pixel positions that count from the outer corner
    // of the image. For the north-up case, the centre of the first pixel (0.5, 0.5) lands at
    // (10.005, 49.995).
    auto at = [&](double px, double py) { return Point{t[0] + t[1] * px + t[2] * py, t[3] + t[4] * px + t[5] * py}; };
    // Clockwise from the upper left. The centres of the outer pixels are cols - 1 and rows - 1
    // steps apart, not cols and rows.
    return {at(0.5, 0.5), at(cols - 0.5, 0.5), at(cols - 0.5, rows - 0.5), at(0.5, rows - 0.5)};
}

TEST(AffineFit, RecoversTheTransformOfAParallelogram)
{
    struct Case {
        const char* story;
        GeoTransform t;
        uint32_t cols, rows;
    };
    const Case cases[] = {
        {"north-up degrees", {10, 0.01, 0, 50, 0, -0.01}, 64, 48},
        {"UTM metres", {500000, 10, 0, 5000000, 0, -10}, 300, 200},
        {"rotated and sheared", {100, 2, 0.5, 200, -0.25, -3}, 7, 5},
        {"two by two, the smallest that fits", {-70, 1, 0, -33, 0, -1}, 2, 2},
    };
    for (const Case& c : cases) {
        const auto fit = affineFit(cornersUnder(c.t, c.cols, c.rows), c.cols, c.rows, 1e-9);
        ASSERT_TRUE(fit) << c.story;
        // The allowance grows with the size of the term: about 0.005 for a northing of 5000000,
        // but 1e-9 for a term that is zero.
        for (size_t k = 0; k < 6; ++k) EXPECT_NEAR((*fit)[k], c.t[k], 1e-9 * (1 + std::fabs(c.t[k]))) << c.story;
    }
}

TEST(AffineFit, RefusesWhatNoTransformGives)
{
    auto corners = cornersUnder({10, 0.01, 0, 50, 0, -0.01}, 64, 48);
    // Moving one corner alone breaks the parallelogram, in which the sums of the two opposite
    // pairs of corners are equal. No six terms can then meet all four corners.
    corners[2].x += 0.001;  // a trapezoid
    EXPECT_FALSE(affineFit(corners, 64, 48, 1e-9));
    EXPECT_TRUE(affineFit(corners, 64, 48, 0.01)) << "within the tolerance asked for";
    // With one row, the upper and lower corners coincide and rows - 1 is zero, so the line step is
    // undefined. The wide tolerance of 1 shows that the refusal does not depend on the fit error.
    const auto line = cornersUnder({10, 0.01, 0, 50, 0, -0.01}, 64, 1);
    EXPECT_FALSE(affineFit(line, 64, 1, 1)) << "one row: no line step";
    EXPECT_FALSE(affineFit(line, 1, 64, 1)) << "one column: no pixel step";
}

TEST(GridFit, AQuarterPixelDecidesBetweenAGridAndGcps)
{
    // 40 x 30 pixels of about 0.001 degrees, rotated; a corner off by less than BLOCKA's last
    // decimal makes no exact parallelogram, yet a grid with its rotation terms.
    const GeoTransform t{12.5, 0.00100007, 0.00020003, 41.9, 0.00030001, -0.00099993};
    auto rounded = cornersUnder(t, 40, 30);
    // Moves the lower right corner by less than a thousandth of a pixel, which still leaves about
    // 1e-7 at each corner, far more than the 1e-12 asked of affineFit below.
    rounded[2] = {rounded[2].x + 4e-7, rounded[2].y - 3e-7};
    EXPECT_FALSE(affineFit(rounded, 40, 30, 1e-12)) << "not an exact parallelogram";
    const auto fit = gridFit(rounded, 40, 30);
    ASSERT_TRUE(fit);
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR((*fit)[k], t[k], 1e-3 * std::fabs(t[k])) << k;
    // One corner moved by d leaves d / 4 at every corner after the fit: GCPs once that passes a
    // quarter of the pixel size (the mean of the four terms' magnitudes, halved: about 0.00125).
    struct Case {
        double shift;
        bool grid;
    };
    // Shifts are in degrees, as fractions of the pixel size. At 0.9 of a pixel each corner is left
    // 0.225 of a pixel off, under the limit of a quarter; at 1.1 it is 0.275 and the grid is
    // refused.
    for (const Case c : {Case{0.5 * 0.00125, true}, Case{0.9 * 0.00125, true}, Case{1.1 * 0.00125, false}}) {
        auto moved = cornersUnder(t, 40, 30);
        moved[2].x += c.shift;
        EXPECT_EQ(gridFit(moved, 40, 30).has_value(), c.grid) << c.shift;
    }
}

footprint::Footprint utmFootprint(char icords, const std::string& igeolo)
{
    return footprint::decodeFootprint(icords, igeolo, false);
}

// Each corner takes 15 characters: two of zone, six of easting and seven of northing, so
// 315000054999995 is zone 31, 500005 m east, 4999995 m north. The hemisphere is not in the text
// and comes from icords.
TEST(UtmCorners, TheFootprintKeepsTheGridPositionsAsStored)
{
    // Zone 31, 10 m pixels from (500000, 5000000), 64 x 48: corner centres 5 m inside.
    const std::string igeolo =
        "315000054999995"
        "315006354999995"
        "315006354999525"
        "315000054999525";
    const footprint::Footprint f = utmFootprint('N', igeolo);
    ASSERT_TRUE(f.decoded) << f.problem;
    ASSERT_TRUE(f.onUtmGrid);
    EXPECT_TRUE(f.utmNorth);
    const double expected[4][2] = {{500005, 4999995}, {500635, 4999995}, {500635, 4999525}, {500005, 4999525}};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(f.utmCorners[k].zone, 31);
        // Exact equality holds only if the stored metres are kept as they are; a trip through
        // latitude and longitude would leave rounding errors.
        EXPECT_EQ(f.utmCorners[k].easting, expected[k][0]);
        EXPECT_EQ(f.utmCorners[k].northing, expected[k][1]);
    }
    const auto grid = utmGridOf(f);
    ASSERT_TRUE(grid);
    // The EPSG code is 32600 plus the zone in the north and 32700 plus the zone in the south, so
    // the same digits read with 'S' give 32731.
    EXPECT_EQ(grid->epsg, 32631);

    const footprint::Footprint south = utmFootprint('S', igeolo);
    ASSERT_TRUE(south.decoded) << south.problem;
    EXPECT_EQ(utmGridOf(south)->epsg, 32731);
}

TEST(UtmCorners, MgrsReferencesStandOnTheirZonesGrid)
{
    // Zone 33 band T, square WE: 100 km column 5 (easting 500 000), row E of the odd set (northing 4 400 000 + ...).
    const footprint::Footprint f = footprint::decodeFootprint('U',
                                                              "33TWE0000599995"
                                                              "33TWE0039599995"
                                                              "33TWE0039599705"
                                                              "33TWE0000599705",
                                                              false);
    ASSERT_TRUE(f.decoded) << f.problem;
    const auto grid = utmGridOf(f);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->epsg, 32633);
    // The digits after the square letters are metres within the 100 km square: 00005 and 99995
    // give 500000 + 5 and 4400000 + 99995.
    const double expected[4][2] = {{500005, 4499995}, {500395, 4499995}, {500395, 4499705}, {500005, 4499705}};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(grid->corners[k].x, expected[k][0], 1e-6) << k;
        EXPECT_NEAR(grid->corners[k].y, expected[k][1], 1e-6) << k;
    }
    // The sizes go rows first, then columns. The corners are 390 m apart over 39 steps, which
    // makes 10 m pixels, and the origin lies half a pixel outside the first centre: 500005 - 5 =
    // 500000.
    const auto t = georeferenceOf(f, std::nullopt, 30, 40, {0, 1, 29}, {0, 1, 39});
    ASSERT_EQ(t.kind, Georeference::Kind::Transform);
    EXPECT_EQ(t.epsg, 32633);
    EXPECT_NEAR(t.transform[0], 500000, 1e-6);
    EXPECT_NEAR(t.transform[1], 10, 1e-9);
    // Either side of the equator: no one grid.
    const footprint::Footprint across = footprint::decodeFootprint('U',
                                                                   "33NWA0000000005"
                                                                   "33NWA0039500005"
                                                                   "33MWV0039599705"
                                                                   "33MWV0000599705",
                                                                   false);
    // The corners decode, so the refusal below comes from the grid alone. All four are in zone 33,
    // but bands N and M lie in different hemispheres, whose northings count from different
    // origins.
    ASSERT_TRUE(across.decoded) << across.problem;
    EXPECT_FALSE(utmGridOf(across));
}

TEST(UtmCorners, OnlyOneZoneMakesAGridAndOnlyUtmIsOnIt)
{
    // The left corners are in zone 31 and the right ones in zone 32. Eastings of two zones cannot
    // be compared, so there is no grid although each corner is valid.
    const footprint::Footprint straddling = utmFootprint('N',
                                                         "315000054999995"
                                                         "325006354999995"
                                                         "325006354999525"
                                                         "315000054999525");
    ASSERT_TRUE(straddling.decoded) << straddling.problem;
    EXPECT_FALSE(utmGridOf(straddling));
    const footprint::Footprint degrees =
        footprint::decodeFootprint('D', "+50.000+010.000+50.000+010.640+49.530+010.640+49.530+010.000", false);
    ASSERT_TRUE(degrees.decoded) << degrees.problem;
    EXPECT_FALSE(degrees.onUtmGrid);
    EXPECT_FALSE(utmGridOf(degrees));
    // One bad character in one corner refuses the whole field; the three good corners must not
    // leave onUtmGrid set.
    const footprint::Footprint bad = utmFootprint('N',
                                                  "31500005499999x"
                                                  "315006354999995"
                                                  "315006354999525"
                                                  "315000054999525");
    EXPECT_FALSE(bad.decoded);
    EXPECT_FALSE(bad.onUtmGrid);
}

TEST(Georeference, UtmGridMovedToAWindowAndAStep)
{
    const std::string igeolo =
        "315000054999995"
        "315006354999995"
        "315006354999525"
        "315000054999525";
    const footprint::Footprint f = utmFootprint('N', igeolo);
    struct Case {
        const char* story;
        AxisRange rows, cols;
        GeoTransform expected;
    };
    // Starting at column 9 moves the origin by 9 x 10 m to 500090. A step widens the pixel around
    // the centre of the one it keeps: with columns 1, 4, ... the origin stays at 500000, and the
    // centre of chip pixel 0, 15 m in, is the centre of image column 1.
    const Case cases[] = {
        {"the whole image", {0, 1, 47}, {0, 1, 63}, {500000, 10, 0, 5000000, 0, -10}},
        {"from row 5, column 9", {5, 1, 47}, {9, 1, 63}, {500090, 10, 0, 4999950, 0, -10}},
        // Chip pixel 0 covers image pixels centred on start + 0.5 + incr * (x - 0.5).
        {"every 2nd row from 3, every 3rd column from 1",
         {3, 2, 47},
         {1, 3, 63},
         {500000 + 10 * (1 + 0.5 - 1.5), 30, 0, 5000000 - 10 * (3 + 0.5 - 1), 0, -20}},
    };
    for (const Case& c : cases) {
        const Georeference g = georeferenceOf(f, std::nullopt, 48, 64, c.rows, c.cols);
        ASSERT_EQ(g.kind, Georeference::Kind::Transform) << c.story;
        EXPECT_EQ(g.epsg, 32631) << c.story;
        for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(g.transform[k], c.expected[k], 1e-6) << c.story << " term " << k;
        EXPECT_FALSE(g.rpc);
    }
}

TEST(Georeference, CornersThatAreNoGridBecomeGcpsAtTheChipsPixels)
{
    // Opposite corners do not add up: the latitudes give 99.5 against 99.55 and the longitudes
    // 20.6 against 20.65. A fit would miss each corner by over a pixel, far past the quarter that
    // a grid allows.
    const footprint::Footprint f =
        footprint::decodeFootprint('D', "+50.000+010.000+50.100+010.700+49.500+010.600+49.450+009.950", false);
    ASSERT_TRUE(f.decoded) << f.problem;
    const Georeference g = georeferenceOf(f, std::nullopt, 48, 64, {3, 2, 47}, {1, 3, 63});
    ASSERT_EQ(g.kind, Georeference::Kind::Gcps);
    EXPECT_EQ(g.epsg, 4326);
    // Six numbers for each corner: pixel, line and a third raster value, then x, y and z on the
    // ground.
    ASSERT_EQ(g.tiepoints.size(), 24u);
    const double image[4][2] = {{0.5, 0.5}, {63.5, 0.5}, {63.5, 47.5}, {0.5, 47.5}};
    for (size_t k = 0; k < 4; ++k) {
        // The corners stay those of the whole image, expressed in chip pixels, so they need not
        // fall inside the chip or on a whole pixel. The first lies at line (0 - 3) / 2 + 0.5 = -1,
        // and the right-hand ones at pixel 62 / 3 + 0.5, about 21.17.
        EXPECT_DOUBLE_EQ(g.tiepoints[6 * k + 0], (image[k][0] - 0.5 - 1) / 3 + 0.5);
        EXPECT_DOUBLE_EQ(g.tiepoints[6 * k + 1], (image[k][1] - 0.5 - 3) / 2 + 0.5);
        // Longitude is x and comes first, the reverse of the order in the IGEOLO text.
        EXPECT_DOUBLE_EQ(g.tiepoints[6 * k + 3], f.corners[k].longitude);
        EXPECT_DOUBLE_EQ(g.tiepoints[6 * k + 4], f.corners[k].latitude);
    }
    // A footprint that was never decoded gives no georeference, and not an error.
    EXPECT_EQ(georeferenceOf(footprint::Footprint{}, std::nullopt, 48, 64, {0, 1, 47}, {0, 1, 63}).kind,
              Georeference::Kind::None);
}

TEST(Georeference, RpcOffsetsAndScalesMoveToTheChip)
{
    nitf::RpcCoefficients rpc;
    rpc.lineOff = 24, rpc.sampOff = 32, rpc.lineScale = 24, rpc.sampScale = 32, rpc.errBias = 1.5;
    rpc.lineNum[0] = 0.25, rpc.sampDen[19] = -4;
    // The footprint is empty on purpose: the RPC model must be carried over even where the corners
    // give neither a grid nor GCPs.
    const Georeference g = georeferenceOf(footprint::Footprint{}, rpc, 48, 64, {4, 2, 47}, {6, 3, 63});
    ASSERT_TRUE(g.rpc);
    const auto& r = *g.rpc;
    EXPECT_EQ(r[0], 1.5);
    // RPC offsets count from the centre of the first pixel, so no half pixel enters, unlike the
    // tiepoints: (24 - 4) / 2 = 10. The scales are lengths, so they are divided by the step and
    // ignore the start: 24 / 2 = 12.
    EXPECT_DOUBLE_EQ(r[2], (24.0 - 4) / 2);
    EXPECT_DOUBLE_EQ(r[3], (32.0 - 6) / 3);
    EXPECT_DOUBLE_EQ(r[7], 24.0 / 2);
    EXPECT_DOUBLE_EQ(r[8], 32.0 / 3);
    // The 80 coefficients follow 12 leading values in four groups of 20, so the last of the fourth
    // group stands at 12 + 3 x 20 + 19 = 91. A window and a step change the offsets and scales but
    // leave the coefficients as they were.
    EXPECT_EQ(r[12], 0.25) << "first line numerator coefficient";
    EXPECT_EQ(r[91], -4) << "last sample denominator coefficient";
}

}  // namespace
}  // namespace velkor_embed::geotiff
