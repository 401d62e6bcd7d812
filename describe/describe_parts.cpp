// describe/describe_parts.cpp
//
// See describe_parts.h. Every record has the same keys whatever the input;
// what a field does not give is null, never a missing key.
// Relies on: nitf/header.h, geo/footprint.h, nlohmann-json.
#include "describe/describe_parts.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "geo/footprint.h"

namespace velkor_embed {
namespace {

Json textOrNull(const std::string& s, bool present) { return present ? Json(s) : Json(); }

std::string lowerCase(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A decimal number as written in a numeric TRE field ("+1.234E-03",
// "-0000.5", "00012"), or null.
Json numberOrNull(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return Json();
    if (value == std::floor(value) && text.find_first_of(".eE") == std::string_view::npos && std::fabs(value) < 9.0e15)
        return Json(static_cast<int64_t>(value));
    return Json(value);
}

// A field whose value is only meaningful as a number is given as one.
bool numericTre(const std::string& tag) { return tag == "RPC00B"; }

}  // namespace

Json fieldsRecord(const nitf::FieldList& fields)
{
    Json out = Json::object();
    for (const nitf::Field& f : fields) {
        std::string key = lowerCase(f.name);
        for (int n = 2; out.contains(key); ++n) key = lowerCase(f.name) + "_" + std::to_string(n);
        out[key] = f.value;
    }
    return out;
}

Json rawField(const nitf::FieldList& fields, const char* name)
{
    const nitf::Field* f = nitf::findField(fields, name);
    return f ? Json(f->value) : Json();
}

Json integerField(const nitf::FieldList& fields, const char* name)
{
    const nitf::Field* f = nitf::findField(fields, name);
    if (!f) return Json();
    std::string_view text = f->value;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return Json();
    return Json(value);
}

Json securityRecord(const nitf::Security& s)
{
    Json j;
    j["classification"] = s.classification;
    j["decoded"] = s.decoded;
    j["classification_name"] = textOrNull(s.classificationName, s.decoded);
    for (const nitf::NamedValue& v : s.fields) j[v.name] = v.value;
    return j;
}

Json dateRecord(const nitf::DateTime& d)
{
    return {{"raw", d.raw}, {"decoded", d.decoded}, {"iso", textOrNull(d.iso, d.decoded)}};
}

Json locationRecord(const nitf::Location& l)
{
    return {{"raw", l.raw},
            {"decoded", l.decoded},
            {"row", l.decoded ? Json(l.row) : Json()},
            {"col", l.decoded ? Json(l.column) : Json()}};
}

Json magnificationRecord(const nitf::Magnification& m)
{
    return {{"raw", m.raw}, {"decoded", m.decoded}, {"value", m.decoded ? Json(m.value) : Json()}};
}

Json footprintRecord(const nitf::ImageSegment& image, bool nitf20)
{
    const footprint::Footprint f = footprint::decodeFootprint(image.icords, image.igeolo, nitf20);
    Json corners;
    if (f.decoded) {
        corners = Json::array();
        for (const footprint::Corner& c : f.corners) corners.push_back({{"lat", c.latitude}, {"lon", c.longitude}});
    }
    return {{"icords", nitf::trimmedDisplay(std::string(1, image.icords))},
            {"igeolo", textOrNull(f.raw, f.present)},
            {"system", textOrNull(f.system, f.present)},
            {"decoded", f.decoded},
            {"problem", textOrNull(f.problem, !f.problem.empty())},
            {"corners", corners}};
}

Json bandRecords(const std::vector<nitf::BandInfo>& bands)
{
    Json out = Json::array();
    int number = 0;
    for (const nitf::BandInfo& b : bands) {
        Json luts = Json::array();
        for (unsigned t = 0; t < b.nluts && b.nelut != 0; ++t) {
            const size_t first = static_cast<size_t>(t) * b.nelut;
            if (first + b.nelut > b.luts.size()) break;  // the reader keeps whole tables only
            luts.push_back(Json(std::vector<unsigned>(b.luts.begin() + first, b.luts.begin() + first + b.nelut)));
        }
        out.push_back({{"number", ++number},
                       {"irepband", b.irepband},
                       {"isubcat", b.isubcat},
                       {"ifc", b.ifc},
                       {"imflt", b.imflt},
                       {"nluts", b.nluts},
                       {"nelut", b.nelut},
                       {"luts", std::move(luts)}});
    }
    return out;
}

Json treRecords(const std::vector<nitf::Tre>& tres)
{
    Json out = Json::array();
    for (const nitf::Tre& t : tres) {
        Json fields;
        if (t.decoded) {
            fields = Json::object();
            for (const nitf::NamedValue& v : t.fields) {
                Json number = numericTre(t.tag) ? numberOrNull(v.value) : Json();
                fields[lowerCase(v.name)] = number.is_null() ? Json(v.value) : std::move(number);
            }
        }
        out.push_back({{"tag", t.tag},
                       {"length", t.length},
                       {"area", t.area},
                       {"offset", t.offset},
                       {"data_offset", t.dataOffset},
                       {"decoded", t.decoded},
                       {"fields", std::move(fields)},
                       {"raw", t.raw},
                       {"raw_form", t.rawIsText ? "text" : "hex"},
                       {"problem", textOrNull(t.problem, !t.problem.empty())}});
    }
    return out;
}

Json otherSegmentRecord(const nitf::OtherSegmentHeader& s)
{
    using Kind = nitf::SegmentKind;
    const bool versioned = s.kind == Kind::Des || s.kind == Kind::Res;
    const bool titled = s.kind == Kind::Graphic || s.kind == Kind::Text;
    const bool formatted = s.kind == Kind::Graphic || s.kind == Kind::Text;
    Json j;
    j["number"] = s.number;
    j["subheader_offset"] = s.subheaderOffset;
    j["subheader_length"] = s.subheaderLength;
    j["data_offset"] = s.dataOffset;
    j["data_length"] = s.dataLength;
    j["missing_bytes"] = s.missingDataBytes;
    j["parsed"] = s.parsed;
    j["problem"] = s.parsed ? Json() : Json{{"identifier", s.problemIdentifier}, {"message", s.problem}};
    j["security"] = s.parsed ? securityRecord(s.security) : Json();
    j["id"] = textOrNull(s.id, s.parsed);
    j["version"] = textOrNull(s.version, s.parsed && versioned);
    j["title"] = textOrNull(s.title, s.parsed && titled);
    j["date"] = s.parsed && s.kind == Kind::Text ? dateRecord(s.date) : Json();
    j["format"] = textOrNull(s.format, s.parsed && formatted);
    Json user;
    if (s.parsed && versioned) {
        user = Json::object();
        for (const nitf::NamedValue& v : s.userFields) user[lowerCase(v.name)] = v.value;
    }
    j["user_fields"] = std::move(user);
    j["user_fields_raw"] = textOrNull(s.userFieldsRaw, s.parsed && versioned);
    j["tres"] = treRecords(s.tres);
    j["fields"] = fieldsRecord(s.fields);
    return j;
}

}  // namespace velkor_embed
