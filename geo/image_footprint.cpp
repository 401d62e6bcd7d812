// geo/image_footprint.cpp
//
// The image's footprint with BLOCKA's corners preferred over IGEOLO's (see
// footprint.h). Plain text parsing only: linked into the tool beside its
// forwarders as well as into the footprint library, so `info` applies the
// same rule as Python and the GeoTIFF writer without loading PROJ.
// A reader would get wrong: BLOCKA lists its corners from the first row's
// last column (FRLC, LRLC, LRFC, FRFC), not from the origin as IGEOLO does.
#include <charconv>
#include <cmath>

#include "geo/footprint.h"

namespace footprint {
namespace {

constexpr size_t kBlockaLength = 123;
constexpr size_t kLinesAt = 7, kLinesWidth = 5;
constexpr size_t kFirstCornerAt = 34, kCornerWidth = 21;

bool number(std::string_view text, double& v)
{
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    return error == std::errc() && end == text.data() + text.size();
}

// "+dd.dddddd" / "+ddd.dddddd", or "ddmmss.ssX" / "dddmmss.ssX" with X the hemisphere.
bool angle(std::string_view text, size_t degreeDigits, char positive, char negative, double limit, double& out)
{
    double v = 0;
    if (text[0] == '+' || text[0] == '-') {
        if (!number(text.substr(1), v)) return false;
        if (text[0] == '-') v = -v;
    } else {
        const char h = text.back();
        if (h != positive && h != negative) return false;
        double d = 0, m = 0, s = 0;
        if (!number(text.substr(0, degreeDigits), d) || !number(text.substr(degreeDigits, 2), m) ||
            !number(text.substr(degreeDigits + 2, 5), s) || m >= 60 || s >= 60)
            return false;
        v = d + m / 60 + s / 3600;
        if (h == negative) v = -v;
    }
    if (!std::isfinite(v) || std::fabs(v) > limit) return false;
    out = v;
    return true;
}

}  // namespace

std::optional<std::array<Corner, 4>> blockaCorners(std::string_view data, uint32_t rows)
{
    if (data.size() != kBlockaLength) return std::nullopt;
    std::string_view lines = data.substr(kLinesAt, kLinesWidth);
    while (!lines.empty() && lines.front() == ' ') lines.remove_prefix(1);
    uint64_t count = 0;
    const auto [end, error] = std::from_chars(lines.data(), lines.data() + lines.size(), count);
    if (lines.empty() || error != std::errc() || end != lines.data() + lines.size() || count != rows)
        return std::nullopt;
    // Stored FRLC, LRLC, LRFC, FRFC; IGEOLO's order starts at FRFC.
    static constexpr size_t kStoredIndex[4] = {3, 0, 1, 2};
    std::array<Corner, 4> corners{};
    for (size_t k = 0; k < 4; ++k) {
        const std::string_view text = data.substr(kFirstCornerAt + kStoredIndex[k] * kCornerWidth, kCornerWidth);
        if (!angle(text.substr(0, 10), 2, 'N', 'S', 90, corners[k].latitude) ||
            !angle(text.substr(10), 3, 'E', 'W', 180, corners[k].longitude))
            return std::nullopt;
    }
    return corners;
}

Footprint imageFootprint(const nitf::ImageSegment& image, bool nitf20)
{
    Footprint f = decodeFootprint(image.icords, image.igeolo, nitf20);
    for (const nitf::Tre& tre : image.tres) {
        if (tre.tag != "BLOCKA") continue;
        const auto corners = tre.rawIsText ? blockaCorners(tre.raw, image.nrows) : std::nullopt;
        if (corners) {
            f.decoded = true;
            f.problem.clear();
            f.corners = *corners;
            f.onUtmGrid = false;
            f.utmCorners = {};
            f.source = "BLOCKA";
        }
        break;  // the first BLOCKA only
    }
    return f;
}

}  // namespace footprint
