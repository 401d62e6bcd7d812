// cli/info_printer.cpp
//
// See info_printer.h. The block size printed is the one the data is cut
// into (NPPBH/NPPBV of 0000 already replaced by the image size). A readable
// segment whose data the file does not wholly hold is flagged, with the
// number of missing bytes. Empty fields are left out of the page (the JSON
// keeps them); every line below an image's first two is indented by two
// spaces, after the verdict line.
// Relies on: describe/describe.h (the record's keys), nlohmann-json.
#include "cli/info_printer.h"

#include <cstdio>
#include <string>
#include <vector>

namespace velkor_cli {
namespace {

using Record = nlohmann::ordered_json;

std::string text(const Record& r, const char* key) { return r.at(key).get<std::string>(); }
uint64_t number(const Record& r, const char* key) { return r.at(key).get<uint64_t>(); }
// A text value, or "" for null.
std::string textOr(const Record& r, const char* key) { return r.at(key).is_string() ? text(r, key) : std::string(); }

// "name value" parts joined by ", ", the empty ones left out.
std::string joined(const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::string out;
    for (const auto& [name, value] : parts) {
        if (value.empty()) continue;
        if (!out.empty()) out += ", ";
        out += name.empty() ? value : name + ' ' + value;
    }
    return out;
}

std::string classificationText(const Record& security)
{
    if (security.at("decoded").get<bool>()) return text(security, "classification_name");
    return "classification '" + text(security, "classification") + "' (not a known letter)";
}

// The security fields that are filled in, by name.
std::string markingsText(const Record& security)
{
    std::vector<std::pair<std::string, std::string>> parts;
    for (const auto& [key, value] : security.items())
        if (key != "classification" && key != "decoded" && key != "classification_name" && value.is_string())
            parts.emplace_back(key, value.get<std::string>());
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

std::string notDecoded(const std::string& raw) { return raw.empty() ? raw : quoted(raw, "(not decoded)"); }

std::string dateText(const Record& date)
{
    if (date.is_null() || text(date, "raw").empty()) return "";
    return date.at("decoded").get<bool>() ? text(date, "iso") : quoted(text(date, "raw"), "(not a date)");
}

std::string coordinate(double value, char positive, char negative)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f%c", value < 0 ? -value : value, value < 0 ? negative : positive);
    return buffer;
}

void printFootprint(std::ostream& out, const Record& f)
{
    if (f.at("igeolo").is_null()) return;
    out << "  footprint (ICORDS " << text(f, "icords") << ", " << text(f, "system") << "): ";
    if (f.at("decoded").get<bool>()) {
        bool first = true;
        for (const Record& c : f.at("corners")) {
            out << (first ? "" : ", ") << coordinate(c.at("lat").get<double>(), 'N', 'S') << ' '
                << coordinate(c.at("lon").get<double>(), 'E', 'W');
            first = false;
        }
    } else {
        out << "not decoded: " << text(f, "problem");
    }
    out << "\n  igeolo: " << text(f, "igeolo") << '\n';
}

void printTres(std::ostream& out, const Record& tres, const char* indent, bool verbose)
{
    for (const Record& t : tres) {
        out << indent << "TRE " << text(t, "tag") << " (" << text(t, "area") << ", " << number(t, "length")
            << " bytes at offset " << number(t, "offset") << ")";
        if (t.at("decoded").get<bool>()) {
            std::vector<std::pair<std::string, std::string>> parts;
            size_t coefficients = 0;
            for (const auto& [key, value] : t.at("fields").items()) {
                if (!verbose && key.find("_coeff_") != std::string::npos) {
                    ++coefficients;
                    continue;
                }
                parts.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
            }
            out << ": " << joined(parts);
            if (coefficients != 0) out << " (+" << coefficients << " coefficients: --verbose)";
        } else if (!t.at("problem").is_null()) {
            out << ": not decoded: " << text(t, "problem");
        }
        out << '\n';
        if (verbose) out << indent << "  raw (" << text(t, "raw_form") << "): " << text(t, "raw") << '\n';
    }
}

void printBands(std::ostream& out, const Record& bands, bool verbose)
{
    if (bands.empty()) return;
    out << "  bands:";
    const char* separator = " ";
    for (const Record& b : bands) {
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
    if (!verbose) return;
    for (const Record& b : bands) {
        int table = 0;
        for (const Record& lut : b.at("luts")) {
            out << "  band " << number(b, "number") << " LUT " << ++table << ':';
            for (const Record& v : lut) out << ' ' << v.get<unsigned>();
            out << '\n';
        }
    }
}

std::string bitsText(const Record& s)
{
    const uint64_t nbpp = number(s, "nbpp"), abpp = number(s, "abpp");
    std::string out = std::to_string(nbpp) + " bit" + (nbpp == 1 ? "" : "s");
    if (abpp != nbpp)
        out += " (ABPP " + std::to_string(abpp) + (text(s, "pjust") == "L" ? ", left-justified" : "") + ")";
    return out;
}

std::string readabilityText(const Record& s)
{
    if (!s.at("readable").get<bool>()) {
        const Record& refusal = s.at("refusal");
        return "not readable: " + text(refusal, "identifier") + ": " + text(refusal, "message");
    }
    const uint64_t missing = number(s, "missing_bytes");
    if (missing != 0) return "readable, but the file is " + std::to_string(missing) + " bytes short of its data";
    return "readable";
}

void printImage(std::ostream& out, const Record& s, bool verbose)
{
    const uint64_t bands = number(s, "bands");
    out << "image " << s.at("number").get<int>() << ": " << number(s, "rows") << " rows x " << number(s, "cols")
        << " columns x " << bands << " band" << (bands == 1 ? "" : "s") << ", " << bitsText(s) << ' '
        << text(s, "pvtype") << ", IMODE " << text(s, "imode") << ", blocks " << number(s, "block_height") << " rows x "
        << number(s, "block_width") << " columns (" << number(s, "blocks_per_column") << " down, "
        << number(s, "blocks_per_row") << " across), IC " << text(s, "ic");
    if (!s.at("mask").is_null()) out << " (mask table " << number(s.at("mask"), "imdatoff") << " bytes)";
    out << ", data at " << number(s, "data_offset") << "\n  " << readabilityText(s) << '\n';
    if (s.at("truncated").get<bool>()) return;  // nothing but the lengths is known

    const Record& security = s.at("security");
    out << "  " << classificationText(security);
    if (const std::string m = markingsText(security); !m.empty()) out << ": " << m;
    out << '\n';
    const Record& iloc = s.at("iloc");
    const Record& imag = s.at("imag");
    const std::string facts =
        joined({{"iid1", text(s, "iid1")},
                {"iid2", text(s, "iid2")},
                {"date", dateText(s.at("idatim"))},
                {"target", textOr(s, "tgtid")},
                {"source", textOr(s, "isorce")},
                {"category", text(s, "icat")},
                {"irep", text(s, "irep")},
                {"location", iloc.at("decoded").get<bool>()
                                 ? "row " + iloc.at("row").dump() + " column " + iloc.at("col").dump()
                                 : notDecoded(text(iloc, "raw"))},
                {"magnification", imag.at("decoded").get<bool>() ? text(imag, "raw") : notDecoded(text(imag, "raw"))}});
    if (!facts.empty()) out << "  " << facts << '\n';
    printFootprint(out, s.at("footprint"));
    printBands(out, s.at("band_info"), verbose);
    if (const Record& m = s.at("mask"); !m.is_null()) {
        out << "  mask: " << (m.at("block_records").get<bool>() ? "block records" : "no block records") << ", "
            << number(m, "omitted_blocks") << " omitted blocks, "
            << (m.at("pad_records").get<bool>() ? "pad records" : "no pad records");
        if (!m.at("pad_value").is_null()) out << ", pad value " << number(m, "pad_value");
        out << '\n';
    }
    for (const Record& c : s.at("comments")) out << "  comment: " << c.get<std::string>() << '\n';
    printTres(out, s.at("tres"), "  ", verbose);
}

void printOtherSegment(std::ostream& out, const char* kind, const Record& s, bool verbose)
{
    out << kind << ' ' << number(s, "number") << ": ";
    if (!s.at("parsed").get<bool>()) {
        out << "subheader not read: " << text(s.at("problem"), "identifier") << ": " << text(s.at("problem"), "message")
            << '\n';
        return;
    }
    const std::string facts = joined({{"id", textOr(s, "id")},
                                      {"version", textOr(s, "version")},
                                      {"title", textOr(s, "title")},
                                      {"date", dateText(s.at("date"))},
                                      {"format", textOr(s, "format")}});
    out << classificationText(s.at("security")) << ", " << facts << (facts.empty() ? "" : ", ")
        << number(s, "data_length") << " bytes at " << number(s, "data_offset");
    if (number(s, "missing_bytes") != 0) out << " (" << number(s, "missing_bytes") << " past the end of the file)";
    out << '\n';
    if (const Record& user = s.at("user_fields"); user.is_object() && !user.empty()) {
        std::vector<std::pair<std::string, std::string>> parts;
        for (const auto& [key, value] : user.items()) parts.emplace_back(key, value.get<std::string>());
        out << "  " << joined(parts) << '\n';
    }
    printTres(out, s.at("tres"), "  ", verbose);
}

}  // namespace

void printInfoText(std::ostream& out, const Record& record, bool verbose)
{
    const Record& images = record.at("images");
    const size_t n = images.size();
    out << text(record, "file") << ": " << classificationText(record.at("security")) << ", " << text(record, "version")
        << ", " << number(record, "file_size") << " bytes, " << n << " image segment" << (n == 1 ? "" : "s") << '\n';
    if (n != 0) {
        out << "image classification:";
        const char* separator = " ";
        for (const Record& s : images) {
            out << separator << s.at("number").get<int>() << ' '
                << (s.at("truncated").get<bool>() ? "unknown" : classificationText(s.at("security")));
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
    if (!origin.empty()) out << origin << '\n';
    printTres(out, record.at("tres"), "", verbose);
    for (const Record& s : images) printImage(out, s, verbose);
    static const std::pair<const char*, const char*> kLists[] = {{"graphics", "graphic"},
                                                                 {"labels", "label"},
                                                                 {"texts", "text"},
                                                                 {"data_extensions", "des"},
                                                                 {"reserved_extensions", "res"}};
    for (const auto& [key, kind] : kLists)
        for (const Record& s : record.at(key)) printOtherSegment(out, kind, s, verbose);
}

}  // namespace velkor_cli
