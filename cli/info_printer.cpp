// cli/info_printer.cpp
//
// See info_printer.h. The block size printed is the one the data is cut
// into (NPPBH/NPPBV of 0000 already replaced by the image size). A readable
// segment whose data the file does not wholly hold is flagged, with the
// number of missing bytes. Empty fields are left out of the page (the JSON
// keeps them); every line below an image's first two is indented by two
// spaces, after the verdict line. The page is printed one segment at a
// time, each from its own record, so it never holds the whole description.
// Header text arrives as display text (describe/describe.h) and is printed
// as it is; the path, kept as given in the record, is made printable here.
#include "cli/info_printer.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "describe/describe.h"
#include "describe/sicd.h"
#include "nitf/error.h"

namespace velkor_cli {
namespace {

using Record = velkor_embed::RecordView;

// Neither helper checks the kind of value first, so the member has to hold it. The characters are
// copied, so the string may outlive the record it came from. Where text can be null the callers
// use textOr, and where a number can be null they test isNull() before asking for it.
std::string text(const Record r, const char* key) { return std::string(r.at(key).text()); }
uint64_t number(const Record r, const char* key) { return r.at(key).unsignedInteger(); }
// A text value, or "" for null.
std::string textOr(const Record r, const char* key) { return r.at(key).isString() ? text(r, key) : std::string(); }
// A number as the JSON gives it.
std::string numberText(const Record v)
{
    switch (v.kind()) {
    case velkor_embed::ValueKind::Integer: return std::to_string(v.integer());
    case velkor_embed::ValueKind::Unsigned: return std::to_string(v.unsignedInteger());
    // A floating value is spelled by the JSON library rather than by std::to_string, which would
    // give six fixed decimals: 0.5 prints as 0.5 and not 0.500000, and 2.0 keeps its ".0".
    default: return nlohmann::json(v.number()).dump();
    }
}

// "name value" parts joined by ", ", the empty ones left out.
std::string joined(const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::string out;
    for (const auto& [name, value] : parts) {
        // Callers rely on this to list every field they know and let the blank ones vanish: date
        // "" and station "AB" give "station AB", with no stray comma. If all values are empty the
        // result is empty, and callers test that to drop a whole line.
        if (value.empty()) continue;
        if (!out.empty()) out += ", ";
        out += name.empty() ? value : name + ' ' + value;
    }
    return out;
}

// Used for the file, each image and each other segment, so all of them word it alike. A letter
// that did not decode is shown as found: "X" gives "classification 'X' (not a known letter)".
std::string classificationText(const Record security)
{
    if (security.at("decoded").boolean()) return text(security, "classification_name");
    return "classification '" + text(security, "classification") + "' (not a known letter)";
}

// The security fields that are filled in, by name.
std::string markingsText(const Record security)
{
    std::vector<std::pair<std::string, std::string>> parts;
    for (const Record value : security) {
        const std::string_view key = value.key();
        // The three keys skipped here are the ones classificationText already prints from. Values
        // that are not text, null among them, are passed over, and blank text is dropped later by
        // joined().
        if (key != "classification" && key != "decoded" && key != "classification_name" && value.isString())
            parts.emplace_back(std::string(key), std::string(value.text()));
    }
    return joined(parts);
}

// Built by appending: GCC 12 misreports -Wrestrict for "'" + string (GCC bug 105329).
std::string quoted(const std::string& raw, const char* note)
{
    std::string out(1, '\'');
    out += raw;
    out += "' ";
    out += note;
    return out;
}

// Blank stays blank so that joined() leaves the field out; quoting it would put "'' (not decoded)"
// on the page for a field nobody filled in.
std::string notDecoded(const std::string& raw) { return raw.empty() ? raw : quoted(raw, "(not decoded)"); }

std::string dateText(const Record date)
{
    // A missing date and a blank one both give "", which joined() drops. Only a date with
    // characters in it that did not decode is quoted, so the reader sees what the header holds.
    if (date.isNull() || text(date, "raw").empty()) return "";
    return date.at("decoded").boolean() ? text(date, "iso") : quoted(text(date, "raw"), "(not a date)");
}

std::string coordinate(double value, char positive, char negative)
{
    // The hemisphere letter carries the sign, so the magnitude is printed without one: -12.5 with
    // 'N' and 'S' gives "12.500000S". Zero counts as positive.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f%c", value < 0 ? -value : value, value < 0 ? negative : positive);
    return buffer;
}

// The georeference in one line: a transform in GDAL's order, or the GCPs' count.
void printGeoreference(std::ostream& out, const Record g)
{
    const std::string kind = text(g, "kind");
    if (kind == "none") return;
    out << "  georeference: " << kind << " " << text(g, "crs");
    if (kind == "transform") {
        char buffer[40];
        const char* separator = " [";
        for (const Record v : g.at("transform")) {
            // Twelve significant digits take at most 19 characters with sign and exponent, which
            // fits the buffer. Raise the buffer along with the precision if either changes.
            std::snprintf(buffer, sizeof buffer, "%.12g", v.number());
            out << separator << buffer;
            separator = ", ";
        }
        out << ']';
    }
    out << '\n';
}

void printFootprint(std::ostream& out, const Record f)
{
    // The source matters only when the corners decoded. This flag also lets the line appear for an
    // image whose IGEOLO is null but whose corners came from BLOCKA.
    const bool fromBlocka = f.at("decoded").boolean() && textOr(f, "source") == "BLOCKA";
    if (f.at("igeolo").isNull() && !fromBlocka) return;
    out << "  footprint (ICORDS " << text(f, "icords") << ", " << textOr(f, "system")
        << (fromBlocka ? ", corners from BLOCKA" : "") << "): ";
    if (f.at("decoded").boolean()) {
        bool first = true;
        for (const Record c : f.at("corners")) {
            out << (first ? "" : ", ") << coordinate(c.at("lat").number(), 'N', 'S') << ' '
                << coordinate(c.at("lon").number(), 'E', 'W');
            first = false;
        }
    } else {
        out << "not decoded: " << text(f, "problem");
    }
    out << '\n';
    // Tested again because the check at the top lets a null IGEOLO through when BLOCKA supplied
    // the corners. The raw text is printed whether or not it decoded, so it can be compared with
    // the corners above it.
    if (!f.at("igeolo").isNull()) out << "  igeolo: " << text(f, "igeolo") << '\n';
}

// A repeated group of a TRE: each instance's fields in brackets, nested
// groups the same way.
std::string treGroupsText(const Record groups)
{
    std::string out;
    for (const Record g : groups) {
        std::vector<std::pair<std::string, std::string>> parts;
        for (const Record value : g) {
            const std::string key(value.key());
            // An array value is a nested group, so the function calls itself and the depth follows
            // the nesting of the record. Two instances with A = 1, B = 2 and A = 3, B blank come
            // out as "[A 1, B 2] [A 3]".
            if (value.isArray()) parts.emplace_back(key, treGroupsText(value));
            else parts.emplace_back(key, value.isString() ? std::string(value.text()) : numberText(value));
        }
        if (!out.empty()) out += ' ';
        out += '[' + joined(parts) + ']';
    }
    return out;
}

void printTres(std::ostream& out, const Record tres, const char* indent, bool verbose)
{
    for (const Record t : tres) {
        out << indent << "TRE " << text(t, "tag") << " (" << text(t, "area") << ", " << number(t, "length")
            << " bytes at offset " << number(t, "offset") << ")";
        // Three outcomes: decoded fields, the reason they were not decoded, or, when there is
        // neither, just the tag, area, length and offset already written.
        if (t.at("decoded").boolean()) {
            std::vector<std::pair<std::string, std::string>> parts;
            size_t coefficients = 0;
            for (const Record value : t.at("fields")) {
                const std::string key(value.key());
                // Long runs of coefficients would bury the other fields, so without --verbose they
                // are only counted, and the count is printed after the list. The test looks at
                // top-level names only; a field inside a repeated group is printed whatever its
                // name.
                if (!verbose && key.find("_coeff_") != std::string::npos) {
                    ++coefficients;
                    continue;
                }
                if (value.isArray()) parts.emplace_back(key, treGroupsText(value));
                else parts.emplace_back(key, value.isString() ? std::string(value.text()) : numberText(value));
            }
            out << ": " << joined(parts);
            if (coefficients != 0) out << " (+" << coefficients << " coefficients: --verbose)";
        } else if (!t.at("problem").isNull()) {
            out << ": not decoded: " << text(t, "problem");
        }
        out << '\n';
        // The raw bytes follow in verbose mode for decoded and undecoded TREs alike, in the form
        // that raw_form names.
        if (verbose) out << indent << "  raw (" << text(t, "raw_form") << "): " << text(t, "raw") << '\n';
    }
}

void printBands(std::ostream& out, const Record bands, bool verbose)
{
    if (bands.empty()) return;
    out << "  bands:";
    const char* separator = " ";
    for (const Record b : bands) {
        // An IFC of "N" is treated like a blank one, so it does not clutter the line. A band with
        // nothing left to say still gets its number, as in "2 (blank)", so the list has an entry
        // for each band.
        const std::string facts = joined({{"", textOr(b, "irepband")},
                                          {"isubcat", textOr(b, "isubcat")},
                                          {"ifc", textOr(b, "ifc") == "N" ? "" : textOr(b, "ifc")},
                                          {"imflt", textOr(b, "imflt")}});
        out << separator << number(b, "number") << ' ' << (facts.empty() ? "(blank)" : facts);
        if (number(b, "nluts") != 0)
            out << " (" << number(b, "nluts") << " LUT" << (number(b, "nluts") == 1 ? "" : "s") << " of "
                << number(b, "nelut") << ')';
        separator = "; ";
    }
    out << '\n';
    // Table contents come in a second pass, after the one-line summary is closed, because each
    // table takes a line of its own. Tables are numbered from 1 again for every band.
    if (!verbose) return;
    for (const Record b : bands) {
        int table = 0;
        for (const Record lut : b.at("luts")) {
            out << "  band " << number(b, "number") << " LUT " << ++table << ':';
            for (const Record v : lut) out << ' ' << v.unsignedInteger();
            out << '\n';
        }
    }
}

std::string bitsText(const Record s)
{
    // ABPP is mentioned only when it differs from NBPP: 16 and 16 give "16 bits", while 16 and 12
    // give "16 bits (ABPP 12)", with ", left-justified" added inside the brackets when PJUST is L.
    const uint64_t nbpp = number(s, "nbpp"), abpp = number(s, "abpp");
    std::string out = std::to_string(nbpp) + " bit" + (nbpp == 1 ? "" : "s");
    if (abpp != nbpp)
        out += " (ABPP " + std::to_string(abpp) + (text(s, "pjust") == "L" ? ", left-justified" : "") + ")";
    return out;
}

std::string readabilityText(const Record s)
{
    // A refusal comes first and hides any shortfall in the data, so the missing byte count is
    // reported only for a segment that can be read.
    if (!s.at("readable").boolean()) {
        const Record refusal = s.at("refusal");
        return "not readable: " + text(refusal, "identifier") + ": " + text(refusal, "message");
    }
    const uint64_t missing = number(s, "missing_bytes");
    if (missing != 0) return "readable, but the file is " + std::to_string(missing) + " bytes short of its data";
    return "readable";
}

// IC and COMRAT, the blocks, and what the first JPEG stream says (or the
// bi-level coding).
void printCompression(std::ostream& out, const Record c)
{
    if (c.isNull()) return;
    out << "  compression: IC " << text(c, "ic") << ", COMRAT '" << text(c, "comrat") << "'";
    // The members below describe decoded streams, so an undecoded compression ends its line here.
    // This early return has to write its own newline, as the one at the end of the function is
    // skipped.
    if (!c.at("decoded").boolean()) {
        out << ", not decoded\n";
        return;
    }
    if (const Record blocks = c.at("blocks"); !blocks.isNull()) {
        uint64_t n = 0;
        // A null entry is a block without a stream and is not counted: four entries with one null
        // give 3 streams. Omitted blocks and blocks past the end of the file have their own
        // counts, printed only when not zero.
        for (const Record block : blocks) n += block.isNull() ? 0 : 1;
        // The wording is picked in order: a bi-level record decides first, then IC M8, and
        // whatever remains is called JPEG.
        out << ", " << n
            << (!c.at("bilevel").isNull() ? " bi-level streams"
                : text(c, "ic") == "M8"   ? " JPEG 2000 codestreams"
                                          : " JPEG streams");
        if (number(c, "omitted_blocks")) out << ", " << number(c, "omitted_blocks") << " omitted blocks";
        if (number(c, "blocks_past_file_end"))
            out << ", " << number(c, "blocks_past_file_end") << " blocks past the end of the file";
    }
    if (const Record j = c.at("jpeg"); !j.isNull()) {
        out << "; JPEG " << number(j, "precision") << "-bit, " << number(j, "components") << " component"
            << (number(j, "components") == 1 ? "" : "s") << ", sampling";
        for (const Record f : j.at("sampling")) {
            std::vector<uint64_t> hv;
            // Each component has a horizontal and a vertical factor, printed like "2x1". The
            // checked at() below throws if a component brings fewer than two.
            for (const Record v : f) hv.push_back(v.integer());
            out << ' ' << hv.at(0) << 'x' << hv.at(1);
        }
        out << ", restart interval " << number(j, "restart_interval");
    }
    if (const Record l = c.at("bilevel"); !l.isNull()) {
        out << "; T.4 " << text(l, "coding") << " coding";
        // K is shown only above 1; for lower values the coding name stands alone.
        if (number(l, "k") > 1) out << ", K = " << number(l, "k");
    }
    if (const Record j = c.at("j2k"); !j.isNull()) {
        const Record components = j.at("components");
        // Bit depth and sign are taken from the first component and stand for all of them on this
        // line. The iterator is dereferenced without a test, so a j2k record must list at least
        // one component.
        const Record first = *components.begin();
        out << "; JPEG 2000 " << number(j, "width") << " x " << number(j, "height") << " in " << number(j, "tiles")
            << " tiles of " << number(j, "tile_width") << " x " << number(j, "tile_height") << ", " << components.size()
            << " component" << (components.size() == 1 ? "" : "s") << " of " << number(first, "bits") << " bits"
            << (first.at("signed").boolean() ? " signed" : "") << ", " << number(j, "levels") << " levels (--reduce 0.."
            << number(j, "levels") << "), " << number(j, "layers") << " layers, " << text(j, "progression") << ", "
            << (j.at("reversible").boolean() ? "reversible" : "irreversible") << ", Rsiz " << number(j, "rsiz") << " ("
            << text(j, "profile") << ")";
    }
    out << '\n';
    // The problem gets its own line after the summary, so whatever was learned about the streams
    // before the error is still shown.
    if (const Record e = c.at("error"); !e.isNull())
        out << "  compression problem: " << text(e, "identifier") << ": " << text(e, "message") << '\n';
}

void printImage(std::ostream& out, const Record s, bool verbose)
{
    const uint64_t bands = number(s, "bands");
    // This heading is printed for truncated images as well, so every member read up to the
    // truncated test below has to be present in their records too.
    out << "image " << s.at("number").integer() << ": " << number(s, "rows") << " rows x " << number(s, "cols")
        << " columns x " << bands << " band" << (bands == 1 ? "" : "s") << ", " << bitsText(s) << ' '
        << text(s, "pvtype") << ", IMODE " << text(s, "imode") << ", blocks " << number(s, "block_height") << " rows x "
        << number(s, "block_width") << " columns (" << number(s, "blocks_per_column") << " down, "
        << number(s, "blocks_per_row") << " across), IC " << text(s, "ic");
    if (!s.at("mask").isNull()) out << " (mask table " << number(s.at("mask"), "imdatoff") << " bytes)";
    out << ", data at " << number(s, "data_offset") << "\n  " << readabilityText(s) << '\n';
    // Keep reads of the security, footprint, band and TRE members below this return. printInfoText
    // tests the same flag and prints "unknown" for the classification of such an image.
    if (s.at("truncated").boolean()) return;  // nothing but the lengths is known

    const Record security = s.at("security");
    out << "  " << classificationText(security);
    if (const std::string m = markingsText(security); !m.empty()) out << ": " << m;
    out << '\n';
    const Record iloc = s.at("iloc");
    const Record imag = s.at("imag");
    // Fields that must be text are read with text(), those that may be null with textOr(). A
    // location or magnification that did not decode is quoted as found, and a blank one drops out
    // of the list.
    const std::string facts =
        joined({{"iid1", text(s, "iid1")},
                {"iid2", text(s, "iid2")},
                {"date", dateText(s.at("idatim"))},
                {"target", textOr(s, "tgtid")},
                {"source", textOr(s, "isorce")},
                {"category", text(s, "icat")},
                {"irep", text(s, "irep")},
                {"location", iloc.at("decoded").boolean()
                                 ? "row " + numberText(iloc.at("row")) + " column " + numberText(iloc.at("col"))
                                 : notDecoded(text(iloc, "raw"))},
                {"magnification", imag.at("decoded").boolean() ? text(imag, "raw") : notDecoded(text(imag, "raw"))}});
    if (!facts.empty()) out << "  " << facts << '\n';
    printFootprint(out, s.at("footprint"));
    printGeoreference(out, s.at("georeference"));
    printBands(out, s.at("band_info"), verbose);
    if (const Record m = s.at("mask"); !m.isNull()) {
        out << "  mask: " << (m.at("block_records").boolean() ? "block records" : "no block records") << ", "
            << number(m, "omitted_blocks") << " omitted blocks, "
            << (m.at("pad_records").boolean() ? "pad records" : "no pad records");
        if (!m.at("pad_value").isNull()) out << ", pad value " << number(m, "pad_value");
        out << '\n';
    }
    printCompression(out, s.at("compression"));
    for (const Record c : s.at("comments")) out << "  comment: " << c.text() << '\n';
    printTres(out, s.at("tres"), "  ", verbose);
}

void printOtherSegment(std::ostream& out, const char* kind, const Record s, bool verbose)
{
    out << kind << ' ' << number(s, "number") << ": ";
    // When the subheader was not read, only the number, the parsed flag and the problem are used;
    // the members read further down are left alone.
    if (!s.at("parsed").boolean()) {
        out << "subheader not read: " << text(s.at("problem"), "identifier") << ": " << text(s.at("problem"), "message")
            << '\n';
        return;
    }
    const std::string facts = joined({{"id", textOr(s, "id")},
                                      {"version", textOr(s, "version")},
                                      {"title", textOr(s, "title")},
                                      {"date", dateText(s.at("date"))},
                                      {"format", textOr(s, "format")}});
    // The separator after the facts depends on them, so a segment with no id, title or date still
    // reads "classification, N bytes at M" without a doubled comma.
    out << classificationText(s.at("security")) << ", " << facts << (facts.empty() ? "" : ", ")
        << number(s, "data_length") << " bytes at " << number(s, "data_offset");
    if (number(s, "missing_bytes") != 0) out << " (" << number(s, "missing_bytes") << " past the end of the file)";
    out << '\n';
    // A subheader read whole can still have been found wrong (bytes past its last field).
    if (const Record problem = s.at("problem"); !problem.isNull())
        out << "  problem: " << text(problem, "identifier") << ": " << text(problem, "message") << '\n';
    // The kind is checked before the size, so a segment without user fields, or with an empty set,
    // prints no line for them. Each value is read as text.
    if (const Record user = s.at("user_fields"); user.isObject() && !user.empty()) {
        std::vector<std::pair<std::string, std::string>> parts;
        for (const Record value : user) parts.emplace_back(std::string(value.key()), std::string(value.text()));
        out << "  " << joined(parts) << '\n';
    }
    printTres(out, s.at("tres"), "  ", verbose);
}

// A number of the SICD facts, or "?" when the XML gives none.
std::string factNumber(const Record r, const char* key, const char* unit = "")
{
    const Record v = r.at(key);
    // The unit is left off when the value is missing, so the page shows "?" and not "? m". Callers
    // pass the unit with its leading space, since it is appended directly.
    if (v.isNull()) return "?";
    char buffer[64];
    // Six significant digits, not six decimals: 45.123456 prints as 45.1235. The buffer also has
    // to hold the unit.
    std::snprintf(buffer, sizeof buffer, "%.6g%s", v.number(), unit);
    return buffer;
}

std::string factText(const Record r, const char* key) { return r.at(key).isString() ? text(r, key) : "?"; }

std::string pointText(const Record p)
{
    // A point that is missing altogether gives a single "?", while a point lacking one coordinate
    // keeps its place, as in "?, 12.5".
    if (p.isNull()) return "?";
    return factNumber(p, "lat") + ", " + factNumber(p, "lon");
}

void printSicd(std::ostringstream& out, const Record s)
{
    // The tests run from least to most known and their order matters: no record prints nothing, a
    // problem prints its message, an XML document of another kind prints its root name, and only
    // then are the facts read. The facts can be null, so nothing may be read from them before that
    // third test.
    if (s.isNull()) return;
    out << "SICD (data extension " << s.at("des").integer() << ")";
    if (const Record problem = s.at("problem"); !problem.isNull()) {
        out << ": problem: " << text(problem, "identifier") << ": " << text(problem, "message") << '\n';
        return;
    }
    const Record f = s.at("facts");
    if (f.isNull()) {
        out << ": an XML document of root " << text(s, "root") << ", not a SICD\n";
        return;
    }
    out << '\n';
    out << "  collector " << factText(f, "collector") << ", core name " << factText(f, "core_name") << ", mode "
        << factText(f, "mode") << " (" << factText(f, "mode_id") << "), polarization " << factText(f, "polarization")
        << '\n';
    out << "  collection start " << factText(f, "collection_start") << ", duration "
        << factNumber(f, "collection_duration", " s") << '\n';
    const Record centre = f.at("scene_center");
    out << "  scene centre " << pointText(centre);
    // pointText already turned a null centre into "?"; its height must not be asked for at all in
    // that case.
    if (!centre.isNull()) out << ", height " << factNumber(centre, "hae", " m");
    out << '\n';
    if (const Record corners = f.at("corners"); corners.isArray() && !corners.empty()) {
        out << "  corners";
        const char* separator = " ";
        for (const Record c : corners) {
            // The corner's index is a label and is optional; without one the position is printed
            // alone.
            out << separator << (c.at("index").isString() ? text(c, "index") + " " : "") << pointText(c);
            separator = "; ";
        }
        out << '\n';
    }
    for (const char* axis : {"row", "col"}) {
        const Record a = f.at(axis);
        out << "  " << axis << " sample spacing " << factNumber(a, "sample_spacing", " m")
            << ", impulse response width " << factNumber(a, "impulse_response_width", " m") << '\n';
    }
    out << "  pixel type " << factText(f, "pixel_type") << ", amplitude table "
        << (f.at("amplitude_table").boolean() ? "present" : "absent") << '\n';
}

}  // namespace

void printInfoText(std::ostream& destination, const std::string& path, const nitf::NitfFile& file, bool verbose)
{
    using namespace velkor_embed;
    // Each part of the page is made in memory and written whole: a stream
    // synchronised with stdio (std::cout) costs a call per insertion.
    std::ostringstream out;
    // Emptying the buffer after each write keeps earlier parts from being printed again and limits
    // memory to one part. Because parts go out as they are finished, those before a failing
    // segment have already reached the destination if a later description throws.
    auto flush = [&] {
        destination << out.str();
        out.str({});
    };
    // The record is kept in a named variable because views into it are used down to the TREs
    // below; taking root() from a temporary would leave them pointing at a destroyed record.
    const velkor_embed::Record facts = describeFileFacts(path, file);
    const Record record = facts.root();
    const size_t n = file.images.size();
    out << nitf::printableBytes(text(record, "file")) << ": " << classificationText(record.at("security")) << ", "
        << text(record, "version") << ", " << number(record, "file_size") << " bytes, " << n << " image segment"
        << (n == 1 ? "" : "s") << '\n';
    if (n != 0) {
        // Each image's markings alone: its whole record is made where the
        // image is printed, and the page never holds more than one.
        out << "image classification:";
        const char* separator = " ";
        for (size_t k = 0; k < n; ++k) {
            const velkor_embed::Record image = describeImageMarkings(file, k);
            const Record s = image.root();
            out << separator << s.at("number").integer() << ' '
                << (s.at("truncated").boolean() ? "unknown" : classificationText(s.at("security")));
            separator = "; ";
        }
        out << '\n';
    }
    if (const std::string m = markingsText(record.at("security")); !m.empty()) out << "markings: " << m << '\n';
    if (!text(record, "title").empty()) out << "title: " << text(record, "title") << '\n';
    const std::string origin = joined({{"date", dateText(record.at("fdt"))},
                                       {"station", textOr(record, "ostaid")},
                                       {"originator", textOr(record, "oname")},
                                       {"phone", textOr(record, "ophone")}});
    // The whole line is left out when date, station, originator and phone are all blank.
    if (!origin.empty()) out << origin << '\n';
    printTres(out, record.at("tres"), "", verbose);
    flush();
    for (size_t k = 0; k < n; ++k) {
        // The temporary record lives until the end of this full expression, which covers the
        // printImage call, and is freed before the next image is described.
        printImage(out, describeImage(path, file, k).root(), verbose);
        flush();
    }
    // The outer loop sets the order of the page: segments are grouped by kind as kSegmentLists
    // orders them, and within a kind keep their order in file.segments. A kind absent from that
    // table is not printed.
    for (const SegmentList& list : kSegmentLists)
        for (const nitf::OtherSegmentHeader& s : file.segments)
            if (s.kind == list.kind) {
                printOtherSegment(out, nitf::segmentKindName(s.kind), describeOtherSegment(s).root(), verbose);
                flush();
            }
    // Comes last and adds nothing to the page when the file yields no SICD record.
    printSicd(out, describeSicd(path, file).root());
    flush();
}

}  // namespace velkor_cli
