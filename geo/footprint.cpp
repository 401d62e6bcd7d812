// geo/footprint.cpp
//
// IGEOLO parsing for each ICORDS, and the projection calls. Every corner is
// 15 characters; each is parsed strictly (digits where digits belong) and
// range checked, so a malformed value gives a problem rather than a corner
// somewhere plausible. Geocentric latitudes (NITF 2.0 ICORDS C) are
// converted to geodetic ones, as every corner given out is geodetic.
#include "geo/footprint.h"

#include <proj.h>
#include <GeographicLib/Constants.hpp>
#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/UTMUPS.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "nitf/error.h"
#include "nitf/metadata.h"

namespace footprint {

namespace {

constexpr size_t kCornerLength = 15;

struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string cornerLabel(int k) { return "corner " + std::to_string(k + 1); }

int digits(std::string_view text, const std::string& what)
{
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw Bad(what + " " + nitf::quoteBytes(text) + " is not a number");
        v = v * 10 + (c - '0');
    }
    return v;
}

// ddmmss or dddmmss, then a hemisphere letter.
double sexagesimal(std::string_view text, size_t degreeDigits, char positive, char negative, double limit,
                   const std::string& what)
{
    const int d = digits(text.substr(0, degreeDigits), what);
    const int m = digits(text.substr(degreeDigits, 2), what);
    const int s = digits(text.substr(degreeDigits + 2, 2), what);
    const char h = text[degreeDigits + 4];
    if (m > 59 || s > 59) throw Bad(what + " " + nitf::quoteBytes(text) + " has minutes or seconds above 59");
    if (h != positive && h != negative)
        throw Bad(what + " " + nitf::quoteBytes(text) + " does not end in " + positive + " or " + negative);
    const double value = d + m / 60.0 + s / 3600.0;
    if (value > limit) throw Bad(what + " " + nitf::quoteBytes(text) + " is out of range");
    return h == negative ? -value : value;
}

// A sign, then a decimal number of `width` characters.
double signedDecimal(std::string_view text, double limit, const std::string& what)
{
    if (text[0] != '+' && text[0] != '-')
        throw Bad(what + " " + nitf::quoteBytes(text) + " does not start with + or -");
    const std::string_view number = text.substr(1);
    if (number.empty() || number.front() < '0' || number.front() > '9')
        throw Bad(what + " " + nitf::quoteBytes(text) + " is not a number");
    double v = 0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), v, std::chars_format::fixed);
    if (error != std::errc() || end != number.data() + number.size())
        throw Bad(what + " " + nitf::quoteBytes(text) + " is not a number");
    if (v > limit) throw Bad(what + " " + nitf::quoteBytes(text) + " is out of range");
    return text[0] == '-' ? -v : v;
}

struct ProjContext {
    PJ_CONTEXT* ctx = proj_context_create();
    ~ProjContext() { proj_context_destroy(ctx); }
};

struct ProjDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};

// UTM zone easting northing (WGS 84) to latitude/longitude, by PROJ.
Corner utmToGeographic(PJ_CONTEXT* ctx, int zone, bool north, double easting, double northing, const std::string& what)
{
    const std::string source = "EPSG:" + std::to_string((north ? 32600 : 32700) + zone);
    std::unique_ptr<PJ, ProjDeleter> transform(proj_create_crs_to_crs(ctx, source.c_str(), "EPSG:4326", nullptr));
    if (!transform) throw Bad(what + ": PROJ has no transformation from " + source);
    // EPSG:4326 takes latitude first.
    const PJ_COORD out = proj_trans(transform.get(), PJ_FWD, proj_coord(easting, northing, 0, 0));
    if (!std::isfinite(out.v[0]) || !std::isfinite(out.v[1]) || std::fabs(out.v[0]) > 90 || std::fabs(out.v[1]) > 180)
        throw Bad(what + ": PROJ could not place easting " + std::to_string(easting) + " northing " +
                  std::to_string(northing) + " in zone " + std::to_string(zone));
    return {out.v[0], out.v[1]};
}

Corner utmCorner(PJ_CONTEXT* ctx, std::string_view text, bool north, const std::string& what, UtmCorner& grid)
{
    const int zone = digits(text.substr(0, 2), what + " zone");
    if (zone < 1 || zone > 60) throw Bad(what + " zone " + nitf::quoteBytes(text.substr(0, 2)) + " is not 01 to 60");
    const int easting = digits(text.substr(2, 6), what + " easting");
    const int northing = digits(text.substr(8, 7), what + " northing");
    grid = {zone, double(easting), double(northing)};
    return utmToGeographic(ctx, zone, north, easting, northing, what);
}

// NITF 2.0's ICORDS C stores geocentric latitudes (the angle at the earth's
// centre); the corners are geodetic, so each is converted on WGS 84:
// tan(geodetic) = tan(geocentric) / (1 - e^2). The poles and the equator map
// to themselves.
double geodeticFromGeocentric(double geocentricDegrees)
{
    if (std::fabs(geocentricDegrees) >= 90) return geocentricDegrees;
    const double f = GeographicLib::Constants::WGS84_f();
    const double e2 = f * (2 - f);
    const double radians = geocentricDegrees * (M_PI / 180);
    return std::atan(std::tan(radians) / (1 - e2)) * (180 / M_PI);
}

// An MGRS reference to latitude/longitude, with its place on the UTM grid
// (zone 0 for the polar UPS grids, which no UTM zone holds).
Corner mgrsCorner(std::string_view text, const std::string& what, UtmCorner& grid, bool& north)
{
    // GeographicLib takes the grid reference without spaces; IGEOLO has none.
    int zone = 0, precision = 0;
    double x = 0, y = 0, latitude = 0, longitude = 0;
    try {
        // The south-west corner of the 1 m square, as the digits say (not its centre).
        GeographicLib::MGRS::Reverse(std::string(text), zone, north, x, y, precision, false);
        GeographicLib::UTMUPS::Reverse(zone, north, x, y, latitude, longitude);
    } catch (const std::exception& e) {
        throw Bad(what + " " + nitf::quoteBytes(text) + " is not an MGRS reference: " + e.what());
    }
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        throw Bad(what + " " + nitf::quoteBytes(text) + " has no position");
    grid = {zone, x, y};
    return {latitude, longitude};
}

}  // namespace

namespace {

// The coordinate system ICORDS names in this version; empty when none.
std::string systemOf(char icords, bool nitf20)
{
    switch (icords) {
    case 'G': return "geographic";
    case 'C': return nitf20 ? "geocentric" : "";
    case 'D': return nitf20 ? "" : "decimal_degrees";
    case 'N': return "utm_north";
    case 'S': return nitf20 ? "" : "utm_south";
    case 'U': return "mgrs";
    default: return "";
    }
}

// Corner k of IGEOLO (15 bytes) in the system ICORDS names.
Corner cornerOf(char icords, std::string_view text, const std::string& what, PJ_CONTEXT* proj, UtmCorner& utm,
                bool& north)
{
    Corner c;
    const bool decimalUnderG = icords == 'G' && (text[0] == '+' || text[0] == '-');
    if ((icords == 'G' && !decimalUnderG) || icords == 'C') {
        c.latitude = sexagesimal(text.substr(0, 7), 2, 'N', 'S', 90, what + " latitude");
        c.longitude = sexagesimal(text.substr(7, 8), 3, 'E', 'W', 180, what + " longitude");
        if (icords == 'C') c.latitude = geodeticFromGeocentric(c.latitude);
    } else if (icords == 'D' || decimalUnderG) {
        // Decimal degrees; under G as well, where some writers put them.
        c.latitude = signedDecimal(text.substr(0, 7), 90, what + " latitude");
        c.longitude = signedDecimal(text.substr(7, 8), 180, what + " longitude");
    } else if (icords == 'U') {
        c = mgrsCorner(text, what, utm, north);
    } else {
        c = utmCorner(proj, text, icords == 'N', what, utm);
    }
    return c;
}

}  // namespace

Footprint decodeFootprint(char icords, std::string_view igeolo, bool nitf20)
{
    Footprint f;
    f.icords = icords;
    f.present = icords != ' ' && !(nitf20 && icords == 'N');
    if (!f.present) return f;
    f.raw = nitf::trimmedDisplay(igeolo);
    f.system = systemOf(icords, nitf20);
    if (f.system.empty()) {
        f.problem = "ICORDS " + nitf::quoteBytes(std::string_view(&icords, 1)) + " is not a known coordinate system";
        return f;
    }
    if (igeolo.size() != 4 * kCornerLength) {
        f.problem = "IGEOLO holds " + std::to_string(igeolo.size()) + " bytes, not 60";
        return f;
    }
    const bool utm = icords == 'N' || icords == 'S';
    std::array<bool, 4> hemisphere{true, true, true, true};  // MGRS: each corner's, north or not
    try {
        std::unique_ptr<ProjContext> proj;
        if (utm) {
            proj = std::make_unique<ProjContext>();
            if (!proj->ctx) throw Bad("PROJ could not be started");
            proj_log_level(proj->ctx, PJ_LOG_NONE);
        }
        for (int k = 0; k < 4; ++k)
            f.corners[k] = cornerOf(icords, igeolo.substr(k * kCornerLength, kCornerLength), cornerLabel(k),
                                    proj ? proj->ctx : nullptr, f.utmCorners[k], hemisphere[k]);
    } catch (const Bad& e) {
        f.problem = std::string("IGEOLO ") + e.what();
        f.corners = {};
        f.utmCorners = {};
        return f;
    }
    f.decoded = true;
    f.source = "IGEOLO";
    f.onUtmGrid = utm;
    f.utmNorth = icords == 'N';
    if (icords == 'U') {
        // MGRS references stand on the UTM grid of their zone: there when all four share a
        // hemisphere and none is polar (UPS).
        f.onUtmGrid =
            hemisphere[0] == hemisphere[1] && hemisphere[0] == hemisphere[2] && hemisphere[0] == hemisphere[3] &&
            std::all_of(f.utmCorners.begin(), f.utmCorners.end(), [](const UtmCorner& c) { return c.zone > 0; });
        f.utmNorth = hemisphere[0];
        if (!f.onUtmGrid) f.utmCorners = {};
    }
    return f;
}

}  // namespace footprint
