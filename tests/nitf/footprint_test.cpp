// tests/nitf/footprint_test.cpp
//
// Footprint decoding against coordinates known without any projection
// library: on the equator at a zone's central meridian (easting 500000 m,
// northing 0 m north, 10 000 000 m south) a UTM point is at latitude 0 and
// the meridian's longitude; the MGRS squares of those points follow from
// the lettering scheme. G and D corners are exact (D's form under G too),
// and BLOCKA's replace them when the block covers the image. Malformed IGEOLO values
// give a problem, never corners and never an exception. The fixtures go
// through the writer and the header reader, as a file would.
#include <gtest/gtest.h>

#include <GeographicLib/Geocentric.hpp>

#include <array>
#include <cmath>
#include <string>

#include "geo/footprint.h"
#include "support.h"

namespace nitf::test {
namespace {

struct Expected {
    double latitude, longitude;
};

struct FootprintCase {
    const char* story;
    WriteVersion version;
    char icords;
    const char* igeolo;  // 60 characters: four corners
    Expected corners[4];
};

const FootprintCase kCases[] = {
    {"UTM north on the equator at four central meridians",
     WriteVersion::Nitf21,
     'N',
     "335000000000000"
     "315000000000000"
     "015000000000000"
     "605000000000000",
     {{0, 15}, {0, 3}, {0, -177}, {0, 177}}},
    // Seven digits cannot hold 10 000 000: 9 999 999 is 1 m south of the
    // equator, where a degree of latitude is 110 574.3 m.
    {"UTM south: 1 m south of the equator (false northing 10 000 000)",
     WriteVersion::Nsif10,
     'S',
     "335000009999999"
     "315000009999999"
     "015000009999999"
     "605000009999999",
     {{-1 / 110574.3, 15}, {-1 / 110574.3, 3}, {-1 / 110574.3, -177}, {-1 / 110574.3, 177}}},
    {"MGRS squares on the equator at central meridians (odd zones letter rows from A)",
     WriteVersion::Nitf21,
     'U',
     "33NWA0000000000"
     "31NEA0000000000"
     "33NWA0000000000"
     "31NEA0000000000",
     {{0, 15}, {0, 3}, {0, 15}, {0, 3}}},
    {"MGRS in NITF 2.0",
     WriteVersion::Nitf20,
     'U',
     "33NWA0000000000"
     "33NWA0000000000"
     "31NEA0000000000"
     "31NEA0000000000",
     {{0, 15}, {0, 15}, {0, 3}, {0, 3}}},
    {"degrees, minutes, seconds in all four hemispheres",
     WriteVersion::Nitf21,
     'G',
     "300000N0150000E"
     "123045S0451530W"
     "000001N1795959E"
     "900000S1800000W",
     {{30, 15},
      {-(12 + 30 / 60.0 + 45 / 3600.0), -(45 + 15 / 60.0 + 30 / 3600.0)},
      {1 / 3600.0, 179 + 59 / 60.0 + 59 / 3600.0},
      {-90, -180}}},
    {"decimal degrees with signs",
     WriteVersion::Nitf21,
     'D',
     "+12.345-045.678"
     "-00.001+179.999"
     "+90.000-180.000"
     "-45.500+000.000",
     {{12.345, -45.678}, {-0.001, 179.999}, {90, -180}, {-45.5, 0}}},
    {"decimal degrees under G, as some writers store them there",
     WriteVersion::Nitf21,
     'G',
     "+41.899+012.501"
     "+41.899+012.540"
     "-41.870-012.540"
     "+41.870+012.501",
     {{41.899, 12.501}, {41.899, 12.54}, {-41.87, -12.54}, {41.87, 12.501}}},
};

footprint::Footprint decodeThroughFile(WriteVersion version, char icords, const std::string& igeolo)
{
    FileToWrite f;
    f.version = version;
    ImageToWrite image = patternImage(4, 4, 1, 8, 'B', 0, 0);
    image.icords = icords;
    image.igeolo = igeolo;
    f.images.push_back(image);
    const NitfFile file = parseNitf(buildNitf(f));
    const ImageSegment& read = file.images.at(0);
    EXPECT_EQ(read.igeolo, igeolo);
    return footprint::decodeFootprint(read.icords, read.igeolo, version == WriteVersion::Nitf20);
}

TEST(Footprint, CornersAgreeWithKnownCoordinates)
{
    for (const FootprintCase& c : kCases) {
        SCOPED_TRACE(c.story);
        const footprint::Footprint f = decodeThroughFile(c.version, c.icords, c.igeolo);
        ASSERT_TRUE(f.decoded) << f.problem;
        EXPECT_EQ(f.raw, c.igeolo);
        for (int k = 0; k < 4; ++k) {
            // 1 m of northing is 9e-6 degrees: the tolerance separates a right corner from its neighbour metre.
            EXPECT_NEAR(f.corners[k].latitude, c.corners[k].latitude, 1e-6) << "corner " << k + 1;
            EXPECT_NEAR(f.corners[k].longitude, c.corners[k].longitude, 1e-6) << "corner " << k + 1;
        }
    }
}

// NITF 2.0 ICORDS C: the stored latitudes are geocentric. The decoded
// corner must be the geodetic point whose earth-centred position (by
// GeographicLib's own WGS 84 transform, not the conversion under test) has
// the stored geocentric angle, and the same longitude.
TEST(Footprint, GeocentricLatitudesBecomeGeodetic)
{
    const std::string igeolo =
        "451530N0150000E"
        "000000N0030000W"
        "893000S1795959E"
        "900000N0000000E";
    const double stored[4] = {45 + 15 / 60.0 + 30 / 3600.0, 0, -(89 + 30 / 60.0), 90};
    const footprint::Footprint f = decodeThroughFile(WriteVersion::Nitf20, 'C', igeolo);
    ASSERT_TRUE(f.decoded) << f.problem;
    EXPECT_EQ(f.system, "geocentric");
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("corner " + std::to_string(k + 1));
        double x = 0, y = 0, z = 0;
        GeographicLib::Geocentric::WGS84().Forward(f.corners[k].latitude, f.corners[k].longitude, 0, x, y, z);
        const double geocentric = std::atan2(z, std::hypot(x, y)) * 180 / M_PI;
        EXPECT_NEAR(geocentric, stored[k], 1e-9);
    }
    // 45 deg 15' 30" geocentric lies about 0.19 degrees further from the equator geodetically.
    EXPECT_NEAR(f.corners[0].latitude - stored[0], 0.1921, 1e-3);
    EXPECT_NEAR(f.corners[0].longitude, 15, 1e-12);
    EXPECT_NEAR(f.corners[1].latitude, 0, 1e-12);
    EXPECT_NEAR(f.corners[1].longitude, -3, 1e-12);
}

TEST(Footprint, MalformedIgeoloGivesAProblemNotCorners)
{
    const std::string good = "300000N0150000E";
    const struct {
        char icords;
        std::string igeolo;
        const char* expectedWords;
    } cases[] = {
        {'G', "3000x0N0150000E" + good + good + good, "not a number"},
        {'G', "306100N0150000E" + good + good + good, "above 59"},
        {'G', "300000X0150000E" + good + good + good, "does not end in N or S"},
        {'G', "910000N0150000E" + good + good + good, "out of range"},
        {'G', std::string(60, ' '), "not a number"},
        {'D', "12.3456-045.678" + std::string(45, '0'), "does not start with + or -"},
        {'D', "+12.3-4-045.678" + std::string(45, '0'), "not a number"},
        {'N', "005000000000000" + std::string(45, '0'), "not 01 to 60"},
        {'N', "33500000000000x" + std::string(45, '0'), "northing"},
        {'S', "619999990000000" + std::string(45, '0'), "not 01 to 60"},
        {'U', "33NII0000000000" + std::string(45, '0'), "not an MGRS reference"},
        {'U', std::string(60, '\xFF'), "not an MGRS reference"},
        {'X', good + good + good + good, "not a known coordinate system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.igeolo);
        const footprint::Footprint f = decodeThroughFile(WriteVersion::Nitf21, c.icords, c.igeolo);
        EXPECT_TRUE(f.present);
        EXPECT_FALSE(f.decoded);
        EXPECT_NE(f.problem.find(c.expectedWords), std::string::npos) << f.problem;
        EXPECT_EQ(f.corners[0].latitude, 0);
        EXPECT_EQ(f.raw.find('\xFF'), std::string::npos) << "raw must be display text";
    }
}

// A BLOCKA's 123 bytes: L_LINES and the corners as stored (FRLC, LRLC, LRFC, FRFC).
std::string blocka(const char* lines, const std::array<const char*, 4>& stored)
{
    std::string data = std::string("01") + "00000" + lines + "   " + "   " + std::string(16, ' ');
    for (const char* corner : stored) data += corner;
    return data + "010.0";
}

TEST(Footprint, BlockaCornersReplaceIgeolosWhenTheyCoverTheImage)
{
    const std::array<const char*, 4> decimal = {"+36.714442+067.113766", "+36.709216+067.118332",
                                                "+36.703538+067.109204", "+36.708764+067.104637"};
    const Expected inOrder[4] = {
        {36.708764, 67.104637}, {36.714442, 67.113766}, {36.709216, 67.118332}, {36.703538, 67.109204}};
    const std::array<const char*, 4> sexagesimal = {"415400.00N0123224.00E", "415215.60N0123224.00E",
                                                    "415215.60S0123000.00W", "415400.00N0123000.00E"};
    const double d41 = 41 + 54 / 60.0, s41 = 41 + 52 / 60.0 + 15.6 / 3600, e12 = 12 + 32 / 60.0 + 24 / 3600.0;
    const Expected dms[4] = {{d41, 12.5}, {d41, e12}, {s41, e12}, {-s41, -12.5}};
    struct Case {
        const char* story;
        std::string data;
        bool used;
        const Expected* corners;
    };
    const Case cases[] = {
        {"six decimals, L_LINES the image's rows", blocka("00004", decimal), true, inOrder},
        {"L_LINES with leading blanks", blocka("    4", decimal), true, inOrder},
        {"degrees, minutes and seconds with hemispheres", blocka("00004", sexagesimal), true, dms},
        {"a block of other lines than the image's", blocka("00003", decimal), false, nullptr},
        {"a blank corner", blocka("00004", {decimal[0], decimal[1], "                     ", decimal[3]}), false,
         nullptr},
        {"a latitude out of range", blocka("00004", {"+96.714442+067.113766", decimal[1], decimal[2], decimal[3]}),
         false, nullptr},
        {"too short to be a BLOCKA", blocka("00004", decimal).substr(1), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        FileToWrite f;
        ImageToWrite image = patternImage(4, 4, 1, 8, 'B', 0, 0);
        image.icords = 'D';
        image.igeolo = "+36.709+067.105+36.714+067.114+36.709+067.118+36.704+067.109";
        image.ixshd = "BLOCKA" + std::string(5 - std::to_string(c.data.size()).size(), '0') +
                      std::to_string(c.data.size()) + c.data;
        f.images.push_back(image);
        const NitfFile file = parseNitf(buildNitf(f));
        const footprint::Footprint fp = footprint::imageFootprint(file.images.at(0), false);
        ASSERT_TRUE(fp.decoded) << fp.problem;
        EXPECT_EQ(fp.source, c.used ? "BLOCKA" : "IGEOLO");
        if (!c.used) {
            EXPECT_NEAR(fp.corners[0].latitude, 36.709, 1e-12) << "IGEOLO's corners stay";
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(fp.corners[k].latitude, c.corners[k].latitude, 1e-9) << "corner " << k + 1;
            EXPECT_NEAR(fp.corners[k].longitude, c.corners[k].longitude, 1e-9) << "corner " << k + 1;
        }
    }
}

TEST(Footprint, NoCoordinates)
{
    EXPECT_FALSE(footprint::decodeFootprint(' ', "", false).present);
    // In 2.0, N means none; in 2.1 it is UTM north.
    EXPECT_FALSE(footprint::decodeFootprint('N', "", true).present);
    const footprint::Footprint short21 = footprint::decodeFootprint('N', "3350000", false);
    EXPECT_TRUE(short21.present);
    EXPECT_FALSE(short21.decoded);
}

}  // namespace
}  // namespace nitf::test
