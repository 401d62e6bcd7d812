// geo/footprint.h
//
// The four corners of an image segment in latitude/longitude, decoded from
// its ICORDS and IGEOLO: G (ddmmssXdddmmssY) and D (+dd.ddd+ddd.ddd)
// directly, NITF 2.0's C (as G, with geocentric latitudes converted to
// geodetic ones), N and S (UTM north/south, zone easting northing) through PROJ,
// U (MGRS) through GeographicLib. A separate library from nitf/ because of
// those two dependencies; the header reader itself stays standard C++ only.
// A reader would get wrong: the corners follow IGEOLO's order (first row and
// first column, first row and last column, last row and last column, last
// row and first column), which is clockwise from the image's origin, not
// north-up; and the datum is WGS 84 whatever the file says elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nitf/header.h"

namespace footprint {

struct Corner {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
};

// A corner of ICORDS N or S as IGEOLO gives it on the UTM grid (WGS 84).
struct UtmCorner {
    int zone = 0;
    double easting = 0;   // metres
    double northing = 0;  // metres
};

struct Footprint {
    char icords = ' ';
    bool present = false;  // ICORDS names a coordinate system, so IGEOLO is stored
    std::string raw;       // IGEOLO as stored (display text)
    std::string system;    // "geographic", "decimal_degrees", "utm_north", "utm_south", "mgrs", "geocentric"
    bool decoded = false;
    std::string problem;  // why the corners are not given (empty when decoded or absent)
    std::array<Corner, 4> corners{};
    // Decoded from ICORDS N or S, or U (MGRS) outside the polar grids in one
    // hemisphere: the same corners on the UTM grid, each with its own zone
    // (a footprint may straddle zones).
    bool onUtmGrid = false;
    bool utmNorth = true;  // N: the northern hemisphere's grid, S: the southern
    std::array<UtmCorner, 4> utmCorners{};
    // Where the corners come from: "IGEOLO", or "BLOCKA" when the image's
    // BLOCKA gives all four (six decimals, where IGEOLO has three or whole
    // seconds); empty when there are none.
    std::string source;
};

// Decodes one image's footprint. `nitf20` selects the 2.0 meanings of
// ICORDS (N: none, C: geocentric latitudes, stored as G is; the corners
// give them converted to geodetic latitudes on WGS 84, as for every system). Never throws: a malformed IGEOLO gives
// decoded = false.
Footprint decodeFootprint(char icords, std::string_view igeolo, bool nitf20);

// The image's footprint: IGEOLO's, with the corners of its first BLOCKA in
// their place when that BLOCKA covers the whole image (L_LINES = NROWS) and
// gives all four corners (+dd.dddddd+ddd.dddddd or ddmmss.ssXdddmmss.ssY);
// BLOCKA corners are longitude/latitude, so the footprint is then off the
// UTM grid. Every georeferenced output (info, Python, .tif) starts here.
Footprint imageFootprint(const nitf::ImageSegment& image, bool nitf20);

// BLOCKA's four corners in IGEOLO's order from its 123 data bytes; none
// when the block does not cover `rows` lines or a corner does not decode.
std::optional<std::array<Corner, 4>> blockaCorners(std::string_view data, uint32_t rows);

}  // namespace footprint
