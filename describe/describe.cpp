// describe/describe.cpp
//
// See describe.h. The layout facts come first, as before; the header facts
// an analyst checks follow, built by describe_parts.cpp.
// Relies on: nitf/header.h, describe/describe_parts.h, nlohmann-json.
#include "describe/describe.h"

#include "describe/describe_parts.h"
#include "embed/block_runs.h"

namespace velkor_embed {
namespace {

nlohmann::ordered_json maskRecord(const nitf::ImageSegment& s)
{
    const nitf::MaskTable& m = s.mask;
    return {{"imdatoff", m.imdatoff},
            {"block_records", m.bmrlnth != 0},
            {"pad_records", m.tmrlnth != 0},
            {"pad_code_bits", m.tpxcdlnth},
            {"pad_code", m.padCode},
            {"pad_value", padValue(s)},
            {"record_count", m.recordCount},
            {"omitted_blocks", m.omittedBlocks},
            {"displaced_blocks", m.displacedBlocks}};
}

nlohmann::ordered_json segmentRecord(const std::string& path, const nitf::NitfFile& file, const nitf::ImageSegment& s)
{
    const bool nitf20 = file.header.version == "NITF 2.0";
    nlohmann::ordered_json j;
    j["number"] = s.number;
    j["iid1"] = s.iid1;
    j["iid2"] = s.iid2;
    j["rows"] = s.nrows;
    j["cols"] = s.ncols;
    j["bands"] = s.bands;
    j["nbpp"] = s.nbpp;
    j["abpp"] = s.abpp;
    j["pjust"] = std::string(1, s.pjust);
    j["pvtype"] = s.pvtype;
    j["irep"] = s.irep;
    j["icat"] = s.icat;
    j["imode"] = std::string(1, s.imode);
    j["block_width"] = nitf::blockWidth(s);
    j["block_height"] = nitf::blockHeight(s);
    j["nppbh"] = s.nppbh;
    j["nppbv"] = s.nppbv;
    j["blocks_per_row"] = s.nbpr;
    j["blocks_per_column"] = s.nbpc;
    j["ic"] = s.ic;
    j["comments"] = s.comments;
    j["data_offset"] = s.dataOffset;
    j["data_length"] = s.dataLength;
    j["mask"] = s.mask.present ? maskRecord(s) : nlohmann::ordered_json();
    j["security"] = securityRecord(s.security);
    j["idatim"] = dateRecord(s.idatim);
    j["tgtid"] = rawField(s.fields, "TGTID");
    j["isorce"] = rawField(s.fields, "ISORCE");
    j["iloc"] = locationRecord(s.iloc);
    j["imag"] = magnificationRecord(s.imag);
    j["idlvl"] = integerField(s.fields, "IDLVL");
    j["ialvl"] = integerField(s.fields, "IALVL");
    j["encryp"] = std::string(1, s.encryp);
    j["comrat"] = rawField(s.fields, "COMRAT");
    j["footprint"] = footprintRecord(s, nitf20);
    j["band_info"] = bandRecords(s.bandInfo);
    j["tres"] = treRecords(s.tres);
    j["subheader_offset"] = s.subheaderOffset;
    j["subheader_length"] = s.subheaderLength;
    j["truncated"] = s.truncated;
    j["fields"] = fieldsRecord(s.fields);
    j["readable"] = s.readable;
    // Such an image is read as runs of blocks; its whole-image layout would misread it.
    j["reads_in_block_runs"] = s.readable && nitf::readsInBlockRuns(s);
    if (s.readable) {
        j["missing_bytes"] = nitf::missingDataBytes(s, file.fileSize);
        j["layout"] = nitf::readsInBlockRuns(s) ? nlohmann::ordered_json() : layoutRecord(nitf::layoutFor(path, s));
        j["refusal"] = nullptr;
    } else {
        j["missing_bytes"] = nullptr;
        j["layout"] = nullptr;
        j["refusal"] = {{"identifier", s.refusal.identifier}, {"message", s.refusal.message}};
    }
    return j;
}

}  // namespace

nlohmann::ordered_json layoutRecord(const nitf::Layout& l)
{
    return {{"filename", l.filename},           {"imageWidth", l.imageWidth},
            {"imageHeight", l.imageHeight},     {"samplesPerPixel", l.samplesPerPixel},
            {"bitsPerSample", l.bitsPerSample}, {"planarConfiguration", l.planarConfiguration},
            {"offsetStart", l.offsetStart},     {"tileWidth", l.tileWidth},
            {"tileHeight", l.tileHeight},       {"pixelType", l.pixelType}};
}

nlohmann::ordered_json describeFile(const std::string& path, const nitf::NitfFile& file)
{
    nlohmann::ordered_json j;
    j["file"] = path;
    j["version"] = file.header.version;
    j["title"] = file.header.ftitle;
    j["file_size"] = file.fileSize;
    j["file_length"] = file.header.fileLength;
    j["header_length"] = file.header.headerLength;
    const nitf::FileHeader& h = file.header;
    j["file_length_unknown"] = h.fileLengthUnknown;
    j["security"] = securityRecord(h.security);
    j["fdt"] = dateRecord(h.fdt);
    j["clevel"] = integerField(h.fields, "CLEVEL");
    j["stype"] = rawField(h.fields, "STYPE");
    j["ostaid"] = rawField(h.fields, "OSTAID");
    j["oname"] = rawField(h.fields, "ONAME");
    j["ophone"] = rawField(h.fields, "OPHONE");
    j["encryp"] = std::string(1, h.encryp);
    j["fbkgc"] = h.background.present ? Json{h.background.red, h.background.green, h.background.blue} : Json();
    j["tres"] = treRecords(h.tres);
    j["fields"] = fieldsRecord(h.fields);
    Json images = Json::array();
    for (const nitf::ImageSegment& s : file.images) images.push_back(segmentRecord(path, file, s));
    j["images"] = std::move(images);
    // One list per kind, each numbered from 1 within its kind.
    static const std::pair<nitf::SegmentKind, const char*> kLists[] = {{nitf::SegmentKind::Graphic, "graphics"},
                                                                       {nitf::SegmentKind::Label, "labels"},
                                                                       {nitf::SegmentKind::Text, "texts"},
                                                                       {nitf::SegmentKind::Des, "data_extensions"},
                                                                       {nitf::SegmentKind::Res, "reserved_extensions"}};
    for (const auto& [kind, key] : kLists) {
        Json list = Json::array();
        for (const nitf::OtherSegmentHeader& s : file.segments)
            if (s.kind == kind) list.push_back(otherSegmentRecord(s));
        j[key] = std::move(list);
    }
    return j;
}

}  // namespace velkor_embed
