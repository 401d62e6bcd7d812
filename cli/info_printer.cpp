// cli/info_printer.cpp
//
// See info_printer.h. The block size printed is the one the data is cut
// into (NPPBH/NPPBV of 0000 already replaced by the image size); the JSON
// also gives the fields as written. A readable segment whose data the file
// does not wholly hold is flagged, with the number of missing bytes.
// Relies on: nitf/header.h, nlohmann-json.
#include "cli/info_printer.h"

#include <nlohmann/json.hpp>

namespace velkor_cli {
namespace {

std::string bitsText(const nitf::ImageSegment& s)
{
    std::string text = std::to_string(s.nbpp) + " bit" + (s.nbpp == 1 ? "" : "s");
    if (s.abpp != s.nbpp)
        text += " (ABPP " + std::to_string(s.abpp) + (s.pjust == 'L' ? ", left-justified" : "") + ")";
    return text;
}

std::string readabilityText(const nitf::ImageSegment& s, uint64_t fileSize)
{
    if (!s.readable) return "not readable: " + s.refusal.identifier + ": " + s.refusal.message;
    const uint64_t missing = nitf::missingDataBytes(s, fileSize);
    if (missing != 0) return "readable, but the file is " + std::to_string(missing) + " bytes short of its data";
    return "readable";
}

nlohmann::ordered_json layoutJson(const nitf::Layout& l)
{
    return {{"filename", l.filename},     {"imageWidth", l.imageWidth},
            {"imageHeight", l.imageHeight}, {"samplesPerPixel", l.samplesPerPixel},
            {"bitsPerSample", l.bitsPerSample}, {"planarConfiguration", l.planarConfiguration},
            {"offsetStart", l.offsetStart}, {"tileWidth", l.tileWidth},
            {"tileHeight", l.tileHeight},   {"pixelType", l.pixelType}};
}

nlohmann::ordered_json maskJson(const nitf::MaskTable& m)
{
    return {{"imdatoff", m.imdatoff},
            {"blockRecords", m.bmrlnth != 0},
            {"padRecords", m.tmrlnth != 0},
            {"padCodeBits", m.tpxcdlnth},
            {"padCode", m.padCode},
            {"omittedBlocks", m.omittedBlocks}};
}

nlohmann::ordered_json segmentJson(const std::string& path, const nitf::NitfFile& file, const nitf::ImageSegment& s)
{
    nlohmann::ordered_json j;
    j["number"] = s.number;
    j["iid1"] = s.iid1;
    j["iid2"] = s.iid2;
    j["rows"] = s.nrows;
    j["columns"] = s.ncols;
    j["bands"] = s.bands;
    j["nbpp"] = s.nbpp;
    j["abpp"] = s.abpp;
    j["pjust"] = std::string(1, s.pjust);
    j["pvtype"] = s.pvtype;
    j["irep"] = s.irep;
    j["icat"] = s.icat;
    j["imode"] = std::string(1, s.imode);
    j["blockWidth"] = nitf::blockWidth(s);
    j["blockHeight"] = nitf::blockHeight(s);
    j["nppbh"] = s.nppbh;
    j["nppbv"] = s.nppbv;
    j["blocksPerRow"] = s.nbpr;
    j["blocksPerColumn"] = s.nbpc;
    j["ic"] = s.ic;
    j["comments"] = s.comments;
    j["dataOffset"] = s.dataOffset;
    j["dataLength"] = s.dataLength;
    if (s.mask.present) j["mask"] = maskJson(s.mask);
    j["readable"] = s.readable;
    if (s.readable) {
        j["missingBytes"] = nitf::missingDataBytes(s, file.fileSize);
        j["layout"] = layoutJson(nitf::layoutFor(path, s));
    } else {
        j["refusal"] = {{"identifier", s.refusal.identifier}, {"message", s.refusal.message}};
    }
    return j;
}

}  // namespace

void printInfoText(std::ostream& out, const std::string& path, const nitf::NitfFile& file)
{
    const size_t n = file.images.size();
    out << path << ": " << file.header.version << ", " << file.fileSize << " bytes, " << n << " image segment"
        << (n == 1 ? "" : "s") << '\n';
    for (const nitf::ImageSegment& s : file.images) {
        out << "image " << s.number << ": " << s.nrows << " rows x " << s.ncols << " columns x " << s.bands
            << " band" << (s.bands == 1 ? "" : "s") << ", " << bitsText(s) << ' ' << s.pvtype << ", IMODE " << s.imode
            << ", blocks " << nitf::blockHeight(s) << " rows x " << nitf::blockWidth(s) << " columns (" << s.nbpc << " down, "
            << s.nbpr << " across), IC " << s.ic;
        if (s.mask.present) out << " (mask table " << s.mask.imdatoff << " bytes)";
        out << ", data at " << s.dataOffset << "\n  " << readabilityText(s, file.fileSize) << '\n';
    }
}

nlohmann::ordered_json infoJson(const std::string& path, const nitf::NitfFile& file)
{
    nlohmann::ordered_json j;
    j["file"] = path;
    j["version"] = file.header.version;
    j["title"] = file.header.ftitle;
    j["fileSize"] = file.fileSize;
    j["fileLength"] = file.header.fileLength;
    j["headerLength"] = file.header.headerLength;
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    for (const nitf::ImageSegment& s : file.images) images.push_back(segmentJson(path, file, s));
    j["images"] = std::move(images);
    return j;
}

}  // namespace velkor_cli
