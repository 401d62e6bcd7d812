// cli/info_printer.cpp
//
// See info_printer.h. The block size printed is the one the data is cut
// into (NPPBH/NPPBV of 0000 already replaced by the image size). A readable
// segment whose data the file does not wholly hold is flagged, with the
// number of missing bytes.
// Relies on: embed/describe.h (the record's keys), nlohmann-json.
#include "cli/info_printer.h"

#include <string>

namespace velkor_cli {
namespace {

using Record = nlohmann::ordered_json;

std::string text(const Record& r, const char* key) { return r.at(key).get<std::string>(); }
uint64_t number(const Record& r, const char* key) { return r.at(key).get<uint64_t>(); }

std::string bitsText(const Record& s)
{
    const uint64_t nbpp = number(s, "nbpp"), abpp = number(s, "abpp");
    std::string out = std::to_string(nbpp) + " bit" + (nbpp == 1 ? "" : "s");
    if (abpp != nbpp) out += " (ABPP " + std::to_string(abpp) + (text(s, "pjust") == "L" ? ", left-justified" : "") + ")";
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

}  // namespace

void printInfoText(std::ostream& out, const Record& record)
{
    const Record& images = record.at("images");
    const size_t n = images.size();
    out << text(record, "file") << ": " << text(record, "version") << ", " << number(record, "file_size")
        << " bytes, " << n << " image segment" << (n == 1 ? "" : "s") << '\n';
    for (const Record& s : images) {
        const uint64_t bands = number(s, "bands");
        out << "image " << s.at("number").get<int>() << ": " << number(s, "rows") << " rows x " << number(s, "cols")
            << " columns x " << bands << " band" << (bands == 1 ? "" : "s") << ", " << bitsText(s) << ' '
            << text(s, "pvtype") << ", IMODE " << text(s, "imode") << ", blocks " << number(s, "block_height")
            << " rows x " << number(s, "block_width") << " columns (" << number(s, "blocks_per_column") << " down, "
            << number(s, "blocks_per_row") << " across), IC " << text(s, "ic");
        if (!s.at("mask").is_null()) {
            const Record& mask = s.at("mask");
            out << " (mask table " << number(mask, "imdatoff") << " bytes";
            if (number(mask, "omitted_blocks") > 0)
                out << "; " << number(mask, "omitted_blocks") << " blocks omitted, read as the pad value "
                    << number(mask, "pad_value");
            out << ")";
        }
        out << ", data at " << number(s, "data_offset") << "\n  " << readabilityText(s) << '\n';
    }
}

}  // namespace velkor_cli
