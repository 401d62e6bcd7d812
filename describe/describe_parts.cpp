// describe/describe_parts.cpp
//
// See describe_parts.h. Every record has the same keys whatever the input;
// what a field does not give is null, never a missing key. Nothing here
// looks a key up in what was built: repeated names are counted in hash
// tables, so a subheader of 65,535 bands costs what its fields hold.
#include "describe/describe_parts.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "geo/footprint.h"
#include "geo/georeferencing.h"
#include "nitf/error.h"

namespace velkor_embed {
namespace {

// Presence is passed in rather than judged from the text, so a field that is there but empty gives
// "" and only an absent one gives null.
void addTextOrNull(RecordBuilder& b, std::string_view key, std::string_view text, bool present)
{
    if (present) b.addText(key, text);
    else b.addNull(key);
}

std::string lowerCase(std::string_view s)
{
    std::string out(s);
    // The cast to unsigned char is needed because std::tolower is undefined for a negative char,
    // which a byte of 0x80 and above is where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A numeric TRE field ("+1.234E-03", "-0000.5", "00012") as the number it
// writes, or as its text when it writes none.
void addNumberOrText(RecordBuilder& b, std::string_view key, std::string_view value)
{
    std::string_view text = value;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // std::from_chars takes a minus but no plus, so without this "+1.234E-03" would be kept as
    // text.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number has to use up the whole text: "12 " or "1.5X" stays text. The isfinite test is
    // there because from_chars also accepts "inf" and "nan". What is stored then is the untouched
    // value, leading spaces and plus included.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        b.addText(key, value);
    else if (number == std::floor(number) && text.find_first_of(".eE") == std::string_view::npos &&
             std::fabs(number) < 9.0e15)
        b.addInt(key, static_cast<int64_t>(number));
    else b.addDouble(key, number);
}

// A field whose value is only meaningful as a number is given as one.
bool numericTre(const std::string& tag) { return tag == "RPC00B" || tag == "RPC00A"; }

// Named values as object members: a name that repeats keeps its first
// place and its last value, as a JSON object would.
template <typename Name, typename Add>
void addNamedValues(const std::vector<nitf::NamedValue>& values, Name nameOf, Add add)
{
    // Two passes keep this linear. For A=1, B=2, A=3 the first pass leaves last as A:2, B:1, and
    // the second writes A=3 and then B=2. Names are compared after nameOf, so with lowerCase two
    // names that differ only in case are one.
    std::unordered_map<std::string, size_t> last;  // name -> index of its last value
    std::vector<std::string> names;
    names.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        names.push_back(nameOf(values[i].name));
        last[names.back()] = i;
    }
    // The views point into names, which must not grow or change from here on.
    std::unordered_set<std::string_view> done;
    for (size_t i = 0; i < values.size(); ++i)
        if (done.insert(names[i]).second) add(names[i], values[last[names[i]]].value);
}

// One level of a decoded TRE: its fields in order, each repeated group an
// array of objects at its place. A level without groups keeps the rule of
// named values (a repeated name keeps its first place and last value).
void addTreLevel(RecordBuilder& b, const std::vector<nitf::NamedValue>& fields, const std::vector<nitf::TreLoop>& loops,
                 bool numeric)
{
    // The numeric choice is made once by the caller and handed down through the recursion, so
    // values inside repeated groups follow the same rule as the outer fields.
    auto add = [&](const std::string& n, const std::string& v) {
        if (numeric) addNumberOrText(b, n, v);
        else b.addText(n, v);
    };
    // Only this branch merges repeated names; with groups present the fields are written one by
    // one as they come, since a group's place is counted in fields.
    if (loops.empty()) {
        addNamedValues(fields, lowerCase, add);
        return;
    }
    size_t next = 0;
    // A loop's position is the number of this level's fields that go before it. With three fields,
    // a loop at position 2 is written after fields[1] and before fields[2]. next only moves
    // forward, so loops are expected in ascending position, and several at one position keep their
    // order.
    auto loopsAt = [&](size_t position) {
        for (; next < loops.size() && loops[next].position <= position; ++next) {
            b.beginArray(lowerCase(loops[next].name));
            for (const nitf::TreGroup& g : loops[next].groups) {
                b.beginObject({});
                // Each group is a level of its own with its own fields and loops, so nesting in
                // the output is as deep as the nesting of the groups. A loop with no groups still
                // gives an empty array.
                addTreLevel(b, g.fields, g.loops, numeric);
                b.end();
            }
            b.end();
        }
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        loopsAt(i);
        add(lowerCase(fields[i].name), fields[i].value);
    }
    // Loops placed after the last field are not reached by the loop above; with no fields at all,
    // this call writes those at position 0.
    loopsAt(fields.size());
}

}  // namespace

std::string shown(std::string_view bytes) { return nitf::displayText(bytes); }
// The length of 1 is given because a lone char has no terminator after it; a zero byte is passed
// on as a byte like others.
std::string shown(char letter) { return nitf::displayText(std::string_view(&letter, 1)); }
std::string shownMessage(std::string_view message) { return nitf::printableBytes(message); }

void addIdentified(RecordBuilder& b, std::string_view key, std::string_view identifier, std::string_view message)
{
    b.beginObject(key);
    b.addText("identifier", shownMessage(identifier));
    b.addText("message", shownMessage(message));
    b.end();
}

void addFields(RecordBuilder& b, std::string_view key, const nitf::FieldList& fields)
{
    b.beginObject(key);
    // used holds the names as written, suffixes included, so a made-up name cannot collide with a
    // later real one. Fields A, A, A_2 become "a", "a_2" and "a_2_2".
    std::unordered_set<std::string> used;
    std::unordered_map<std::string, int> nextSuffix;  // per name, the first "_n" not yet tried
    for (const nitf::Field& f : fields) {
        const std::string base = lowerCase(f.name);
        std::string name = base;
        if (used.count(name)) {
            // The counter is kept per base name and starts at 2, so a name repeated thousands of
            // times does not try every suffix again from the start.
            int& n = nextSuffix.try_emplace(base, 2).first->second;
            do name = base + "_" + std::to_string(n++);
            while (used.count(name));
        }
        b.addText(name, f.value);
        // The move empties name, so it has to come after addText has used it.
        used.insert(std::move(name));
    }
    b.end();
}

void addRawField(RecordBuilder& b, std::string_view key, const nitf::FieldList& fields, const char* name)
{
    const nitf::Field* f = nitf::findField(fields, name);
    // The pointer is tested before f->value is read, because the arguments are evaluated even when
    // the result will be null.
    addTextOrNull(b, key, f ? std::string_view(f->value) : std::string_view(), f != nullptr);
}

void addIntegerField(RecordBuilder& b, std::string_view key, const nitf::FieldList& fields, const char* name)
{
    const nitf::Field* f = nitf::findField(fields, name);
    if (!f) return b.addNull(key);
    std::string_view text = f->value;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only leading spaces are forgiven: "  12" gives 12, while a blank field, "12 ", "+12", "1.5"
    // and a number beyond int64_t all give null.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return b.addNull(key);
    b.addInt(key, value);
}

void addSecurity(RecordBuilder& b, std::string_view key, const nitf::Security& s)
{
    b.beginObject(key);
    b.addText("classification", s.classification);
    b.addBool("decoded", s.decoded);
    // The name is given only when the code was decoded; classification itself is written either
    // way.
    addTextOrNull(b, "classification_name", s.classificationName, s.decoded);
    // The named fields become members of this same object, next to the three keys above, with
    // their names unchanged rather than lower-cased.
    addNamedValues(
        s.fields, [](const std::string& n) { return n; },
        [&](const std::string& n, const std::string& v) { b.addText(n, v); });
    b.end();
}

void addDate(RecordBuilder& b, std::string_view key, const nitf::DateTime& d)
{
    b.beginObject(key);
    b.addText("raw", d.raw);
    b.addBool("decoded", d.decoded);
    addTextOrNull(b, "iso", d.iso, d.decoded);
    b.end();
}

void addLocation(RecordBuilder& b, std::string_view key, const nitf::Location& l)
{
    b.beginObject(key);
    b.addText("raw", l.raw);
    b.addBool("decoded", l.decoded);
    // The comma operator puts both calls under the one condition, so row and col are either both
    // numbers or both null.
    if (l.decoded) b.addInt("row", l.row), b.addInt("col", l.column);
    else b.addNull("row"), b.addNull("col");
    b.end();
}

void addMagnification(RecordBuilder& b, std::string_view key, const nitf::Magnification& m)
{
    b.beginObject(key);
    b.addText("raw", m.raw);
    b.addBool("decoded", m.decoded);
    if (m.decoded) b.addDouble("value", m.value);
    else b.addNull("value");
    b.end();
}

void addGeoreference(RecordBuilder& b, std::string_view key, const footprint::Footprint& f,
                     const nitf::ImageSegment& image)
{
    namespace gt = velkor_embed::geotiff;
    // The range runs over the whole image, ending at index 511 for 512 rows. Raising a count of 0
    // to 1 first keeps the unsigned subtraction from wrapping to 4294967295.
    const velkor_embed::AxisRange rows{0, 1, std::max<uint32_t>(image.nrows, 1) - 1};
    const velkor_embed::AxisRange cols{0, 1, std::max<uint32_t>(image.ncols, 1) - 1};
    const gt::Georeference g = gt::georeferenceOf(f, std::nullopt, image.nrows, image.ncols, rows, cols);
    b.beginObject(key);
    if (g.kind == gt::Georeference::Kind::None) {
        b.addText("kind", "none");
        b.addNull("crs");
    } else {
        b.addText("kind", g.kind == gt::Georeference::Kind::Transform ? "transform" : "gcps");
        b.addText("crs", "EPSG:" + std::to_string(g.epsg));
    }
    // At most one of transform and gcps is an array; the other is null, and both are for kind
    // "none".
    if (g.kind == gt::Georeference::Kind::Transform) {
        b.beginArray("transform");
        for (double v : g.transform) b.addDouble({}, v);
        b.end();
    } else {
        b.addNull("transform");
    }
    if (g.kind == gt::Georeference::Kind::Gcps) {
        b.beginArray("gcps");
        // Tiepoints come in sixes, as in GeoTIFF: pixel, line and a third raster value, then x, y
        // and z. The values at k + 2 and k + 5 are left out. The bound drops an incomplete group,
        // so 12 values and 14 values both give two points.
        for (size_t k = 0; k + 6 <= g.tiepoints.size(); k += 6) {
            b.beginObject({});
            b.addDouble("pixel", g.tiepoints[k]);
            b.addDouble("line", g.tiepoints[k + 1]);
            b.addDouble("x", g.tiepoints[k + 3]);
            b.addDouble("y", g.tiepoints[k + 4]);
            b.end();
        }
        b.end();
    } else {
        b.addNull("gcps");
    }
    b.end();
}

void addFootprint(RecordBuilder& b, std::string_view key, const nitf::ImageSegment& image, bool nitf20)
{
    const footprint::Footprint f = footprint::imageFootprint(image, nitf20);
    b.beginObject(key);
    b.addText("icords", nitf::trimmedDisplay(std::string_view(&image.icords, 1)));
    // igeolo and system depend on present, source and corners on decoded, so coordinates that were
    // there but could not be decoded still show their raw text beside null corners.
    addTextOrNull(b, "igeolo", f.raw, f.present);
    addTextOrNull(b, "system", f.system, f.present);
    b.addBool("decoded", f.decoded);
    addTextOrNull(b, "problem", shownMessage(f.problem), !f.problem.empty());
    addTextOrNull(b, "source", f.source, f.decoded);
    if (f.decoded) {
        b.beginArray("corners");
        for (const footprint::Corner& c : f.corners) {
            b.beginObject({});
            b.addDouble("lat", c.latitude);
            b.addDouble("lon", c.longitude);
            b.end();
        }
        b.end();
    } else {
        b.addNull("corners");
    }
    b.end();
    // This comes after end(), so one call adds two members to the enclosing object: key and
    // "georeference". It must therefore be called with an object open, and only once in it.
    addGeoreference(b, "georeference", f, image);
}

void addBands(RecordBuilder& b, std::string_view key, const std::vector<nitf::BandInfo>& bands)
{
    b.beginArray(key);
    int64_t number = 0;
    for (const nitf::BandInfo& band : bands) {
        b.beginObject({});
        b.addInt("number", ++number);
        b.addText("irepband", shown(band.irepband));
        b.addText("isubcat", shown(band.isubcat));
        b.addText("ifc", shown(band.ifc));
        b.addText("imflt", shown(band.imflt));
        b.addUint("nluts", band.nluts);
        b.addUint("nelut", band.nelut);
        b.beginArray("luts");
        // The nelut test keeps tables without entries from being listed as empty arrays.
        for (unsigned t = 0; t < band.nluts && band.nelut != 0; ++t) {
            // The tables lie end to end in band.luts, table t starting at t * nelut. With nluts 3,
            // nelut 256 and 512 values held, tables 0 and 1 are written and the third stops the
            // loop, while "nluts" still says 3.
            const size_t first = static_cast<size_t>(t) * band.nelut;
            if (first + band.nelut > band.luts.size()) break;  // the reader keeps whole tables only
            b.beginArray({});
            for (size_t e = first; e < first + band.nelut; ++e) b.addUint({}, band.luts[e]);
            b.end();
        }
        b.end();
        b.end();
    }
    b.end();
}

void addTres(RecordBuilder& b, std::string_view key, const std::vector<nitf::Tre>& tres)
{
    b.beginArray(key);
    for (const nitf::Tre& t : tres) {
        b.beginObject({});
        b.addText("tag", t.tag);
        b.addUint("length", t.length);
        b.addText("area", t.area);
        b.addUint("offset", t.offset);
        b.addUint("data_offset", t.dataOffset);
        b.addBool("decoded", t.decoded);
        // A TRE that was not decoded has null here rather than an empty object; its bytes are
        // still given under raw.
        if (t.decoded) {
            b.beginObject("fields");
            const bool numeric = numericTre(t.tag);
            addTreLevel(b, t.fields, t.loops, numeric);
            b.end();
        } else {
            b.addNull("fields");
        }
        b.addText("raw", t.raw);
        b.addText("raw_form", t.rawIsText ? "text" : "hex");
        addTextOrNull(b, "problem", shownMessage(t.problem), !t.problem.empty());
        b.end();
    }
    b.end();
}

void addOtherSegment(RecordBuilder& b, std::string_view key, const nitf::OtherSegmentHeader& s)
{
    using Kind = nitf::SegmentKind;
    // These flags decide which keys can hold a value for the kind. A text segment has title, date
    // and format but a null version; a DES has version and user_fields but a null title; a kind in
    // neither group has null for all of them.
    const bool versioned = s.kind == Kind::Des || s.kind == Kind::Res;
    const bool titled = s.kind == Kind::Graphic || s.kind == Kind::Text;
    const bool formatted = s.kind == Kind::Graphic || s.kind == Kind::Text;
    b.beginObject(key);
    b.addInt("number", s.number);
    b.addUint("subheader_offset", s.subheaderOffset);
    b.addUint("subheader_length", s.subheaderLength);
    b.addUint("data_offset", s.dataOffset);
    b.addUint("data_length", s.dataLength);
    b.addUint("missing_bytes", s.missingDataBytes);
    b.addBool("parsed", s.parsed);
    // A subheader that was read can still carry a problem (bytes past its
    // last field): whatever the reader recorded is shown.
    if (!s.parsed || !s.problemIdentifier.empty()) {
        // An unparsed segment gets this object even when no identifier was recorded, so problem is
        // null only for one that parsed without remark.
        addIdentified(b, "problem", s.problemIdentifier, s.problem);
    } else {
        b.addNull("problem");
    }
    if (s.parsed) addSecurity(b, "security", s.security);
    else b.addNull("security");
    addTextOrNull(b, "id", shown(s.id), s.parsed);
    addTextOrNull(b, "version", shown(s.version), s.parsed && versioned);
    addTextOrNull(b, "title", shown(s.title), s.parsed && titled);
    if (s.parsed && s.kind == Kind::Text) addDate(b, "date", s.date);
    else b.addNull("date");
    addTextOrNull(b, "format", shown(s.format), s.parsed && formatted);
    if (s.parsed && versioned) {
        b.beginObject("user_fields");
        addNamedValues(s.userFields, lowerCase, [&](const std::string& n, const std::string& v) { b.addText(n, v); });
        b.end();
    } else {
        b.addNull("user_fields");
    }
    addTextOrNull(b, "user_fields_raw", s.userFieldsRaw, s.parsed && versioned);
    // The TREs and raw fields do not depend on parsed: whatever the reader stored is written, even
    // for a subheader that failed.
    addTres(b, "tres", s.tres);
    addFields(b, "fields", s.fields);
    b.end();
}

}  // namespace velkor_embed
