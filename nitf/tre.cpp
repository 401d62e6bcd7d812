// nitf/tre.cpp
//
// Lists the TREs of one TRE area (6-character tag, 5-digit length CEL, CEL
// bytes of data) and decodes the common ones into named fields from their
// public definitions: BLOCKA, RPC00B, ICHIPB, STDIDC, USE00A, PIAIMC, and
// J2KLRA (JPEG 2000 layers, a repeated group). Their reserved fields are
// left out of the named fields (the raw bytes keep them).
// A reader would get wrong: a known tag whose CEL differs from its
// definition's length is listed raw with a problem, not decoded in part.
#include <algorithm>
#include <string>
#include <vector>

#include "nitf/error.h"
#include "nitf/field_reader.h"
#include "nitf/metadata.h"

namespace nitf {

namespace {

constexpr size_t kTagLength = 6;
constexpr size_t kLengthDigits = 5;

struct TreField {
    std::string name;  // empty: reserved, not listed
    size_t width;
};

struct TreDefinition {
    const char* tag;
    std::vector<TreField> fields;

    size_t length() const
    {
        size_t n = 0;
        for (const TreField& f : fields) n += f.width;
        return n;
    }
};

std::vector<TreField> rpcFields()
{
    std::vector<TreField> f = {{"SUCCESS", 1},     {"ERR_BIAS", 7},   {"ERR_RAND", 7},  {"LINE_OFF", 6},
                               {"SAMP_OFF", 5},    {"LAT_OFF", 8},    {"LONG_OFF", 9},  {"HEIGHT_OFF", 5},
                               {"LINE_SCALE", 6},  {"SAMP_SCALE", 5}, {"LAT_SCALE", 8}, {"LONG_SCALE", 9},
                               {"HEIGHT_SCALE", 5}};
    for (const char* group : {"LINE_NUM_COEFF_", "LINE_DEN_COEFF_", "SAMP_NUM_COEFF_", "SAMP_DEN_COEFF_"})
        for (int i = 1; i <= 20; ++i) f.push_back({group + std::to_string(i), 12});
    return f;
}

std::vector<TreField> ichipbFields()
{
    std::vector<TreField> f = {{"XFRM_FLAG", 2}, {"SCALE_FACTOR", 10}, {"ANAMRPH_CORR", 2}, {"SCANBLK_NUM", 2}};
    for (const char* grid : {"OP_", "FI_"})
        for (const char* corner : {"11", "12", "21", "22"}) {
            f.push_back({std::string(grid) + "ROW_" + corner, 12});
            f.push_back({std::string(grid) + "COL_" + corner, 12});
        }
    f.push_back({"FI_ROW", 8});
    f.push_back({"FI_COL", 8});
    return f;
}

const std::vector<TreDefinition>& definitions()
{
    static const std::vector<TreDefinition> kDefinitions = {
        {"BLOCKA",
         {{"BLOCK_INSTANCE", 2},
          {"N_GRAY", 5},
          {"L_LINES", 5},
          {"LAYOVER_ANGLE", 3},
          {"SHADOW_ANGLE", 3},
          {"", 16},
          {"FRLC_LOC", 21},
          {"LRLC_LOC", 21},
          {"LRFC_LOC", 21},
          {"FRFC_LOC", 21},
          {"", 5}}},
        {"RPC00B", rpcFields()},
        {"ICHIPB", ichipbFields()},
        {"STDIDC",
         {{"ACQUISITION_DATE", 14},
          {"MISSION", 14},
          {"PASS", 2},
          {"OP_NUM", 3},
          {"START_SEGMENT", 2},
          {"REPRO_NUM", 2},
          {"REPLAY_REGEN", 3},
          {"", 1},
          {"START_COLUMN", 3},
          {"START_ROW", 5},
          {"END_SEGMENT", 2},
          {"END_COLUMN", 3},
          {"END_ROW", 5},
          {"COUNTRY", 2},
          {"WAC", 4},
          {"LOCATION", 11},
          {"", 5},
          {"", 8}}},
        {"USE00A",
         {{"ANGLE_TO_NORTH", 3},
          {"MEAN_GSD", 5},
          {"", 1},
          {"DYNAMIC_RANGE", 5},
          {"", 3},
          {"", 1},
          {"", 3},
          {"OBL_ANG", 5},
          {"ROLL_ANG", 6},
          {"", 12},
          {"", 15},
          {"", 4},
          {"", 1},
          {"", 3},
          {"", 1},
          {"", 1},
          {"N_REF", 2},
          {"REV_NUM", 5},
          {"N_SEG", 3},
          {"MAX_LP_SEG", 6},
          {"", 6},
          {"", 6},
          {"SUN_EL", 5},
          {"SUN_AZ", 5}}},
        {"PIAIMC",
         {{"CLOUDCVR", 3},
          {"SRP", 1},
          {"SENSMODE", 12},
          {"SENSNAME", 18},
          {"SOURCE", 255},
          {"COMGEN", 2},
          {"SUBQUAL", 1},
          {"PIAMSNNUM", 7},
          {"CAMSPECS", 32},
          {"PROJID", 2},
          {"GENERATION", 1},
          {"ESD", 1},
          {"OTHERCOND", 2},
          {"MEANGSD", 7},
          {"IDATUM", 3},
          {"IELLIP", 3},
          {"PREPROC", 2},
          {"IPROJ", 2},
          {"SATTRACK", 8}}},
    };
    return kDefinitions;
}

void setRaw(Tre& tre, std::string_view data)
{
    bool printable = true;
    for (unsigned char c : data)
        if (c < 0x20 || c > 0x7E) printable = false;
    tre.rawIsText = printable;
    if (printable) {
        tre.raw = std::string(data);
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    tre.raw.reserve(data.size() * 2);
    for (unsigned char c : data) {
        tre.raw += kHex[c >> 4];
        tre.raw += kHex[c & 15];
    }
}

// J2KLRA: ORIG, the original levels, bands and layers, then LAYER_ID and
// BITRATE per layer, and the same three counts of the image as it is now
// when the codestream was parsed from another (10 bytes more).
void decodeJ2klra(Tre& tre, std::string_view data)
{
    const auto number = [&](size_t at, size_t width) {
        const std::string_view digits = data.substr(at, width);
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })
                   ? std::stoul(std::string(digits))
                   : ~0ul;
    };
    const unsigned long layers = data.size() >= 11 ? number(8, 3) : ~0ul;
    const size_t groups = layers == ~0ul ? 0 : 11 + 12 * size_t(layers);
    if (layers == ~0ul || (data.size() != groups && data.size() != groups + 10)) {
        tre.problem = "J2KLRA has CEL = " + std::to_string(data.size()) +
                      ", which its layer count (NLAYERS_O) does not give: not decoded";
        return;
    }
    std::vector<TreField> fields = {{"ORIG", 1}, {"NLEVELS_O", 2}, {"NBANDS_O", 5}, {"NLAYERS_O", 3}};
    for (unsigned long k = 0; k < layers; ++k) {
        fields.push_back({"LAYER_ID_" + std::to_string(k + 1), 3});
        fields.push_back({"BITRATE_" + std::to_string(k + 1), 9});
    }
    if (data.size() == groups + 10) fields.insert(fields.end(), {{"NLEVELS_I", 2}, {"NBANDS_I", 5}, {"NLAYERS_I", 3}});
    size_t at = 0;
    for (const TreField& f : fields) {
        tre.fields.push_back({f.name, trimmedDisplay(data.substr(at, f.width))});
        at += f.width;
    }
    tre.decoded = true;
}

void decode(Tre& tre, std::string_view data)
{
    if (tre.tag == "J2KLRA") return decodeJ2klra(tre, data);
    for (const TreDefinition& d : definitions()) {
        if (tre.tag != d.tag) continue;
        if (data.size() != d.length()) {
            tre.problem = tre.tag + " has CEL = " + std::to_string(data.size()) + ", its definition " +
                          std::to_string(d.length()) + " bytes: not decoded";
            return;
        }
        size_t at = 0;
        for (const TreField& f : d.fields) {
            if (!f.name.empty()) tre.fields.push_back({f.name, trimmedDisplay(data.substr(at, f.width))});
            at += f.width;
        }
        tre.decoded = true;
        return;
    }
}

}  // namespace

std::vector<Tre> parseTres(std::string_view area, std::string_view areaName, uint64_t fileOffset)
{
    std::vector<Tre> out;
    size_t pos = 0;
    while (pos < area.size()) {
        Tre tre;
        tre.area = std::string(areaName);
        tre.offset = fileOffset + pos;
        const size_t left = area.size() - pos;
        tre.tag = trimmedDisplay(area.substr(pos, std::min(left, kTagLength)));
        if (left < kTagLength + kLengthDigits) {
            tre.dataOffset = tre.offset + left;
            tre.problem = "only " + std::to_string(left) + " bytes are left in " + tre.area +
                          ", too few for a TRE's tag and length";
            setRaw(tre, area.substr(pos));
            out.push_back(std::move(tre));
            break;
        }
        const std::string_view cel = area.substr(pos + kTagLength, kLengthDigits);
        tre.dataOffset = tre.offset + kTagLength + kLengthDigits;
        uint64_t length = 0;
        if (!parseDecimalField(cel, length)) {
            tre.problem = "CEL " + quoteBytes(cel) + " at offset " + std::to_string(tre.offset + kTagLength) +
                          " is not a decimal number";
            setRaw(tre, area.substr(pos + kTagLength + kLengthDigits));
            out.push_back(std::move(tre));
            break;
        }
        tre.length = length;
        const size_t available = left - kTagLength - kLengthDigits;
        const std::string_view data =
            area.substr(pos + kTagLength + kLengthDigits, std::min<uint64_t>(length, available));
        setRaw(tre, data);
        if (length > available) {
            tre.problem = "CEL = " + std::to_string(length) + " runs past the end of " + tre.area + " (" +
                          std::to_string(available) + " bytes left)";
            out.push_back(std::move(tre));
            break;
        }
        decode(tre, data);
        out.push_back(std::move(tre));
        pos += kTagLength + kLengthDigits + length;
    }
    return out;
}

}  // namespace nitf
