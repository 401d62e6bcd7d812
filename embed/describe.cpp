// embed/describe.cpp
//
// See describe.h.
// Relies on: nitf/header.h, nlohmann-json.
#include "embed/describe.h"

#include "embed/block_runs.h"

namespace velkor_embed {
namespace {

// Turns parsed headers into an ordered JSON description: file-level facts first, then one record
// per image segment in file order. describeFile calls segmentRecord for each segment, which adds
// the mask record when a mask is present and the layout record when the segment is readable. A
// segment that cannot be read is still listed, with its refusal in place of the layout.
nlohmann::ordered_json maskRecord(const nitf::ImageSegment& s)
{
    const nitf::MaskTable& m = s.mask;
    return {{"imdatoff", m.imdatoff},
            {"block_records", m.bmrlnth != 0},
            {"pad_records", m.tmrlnth != 0},
            {"pad_code_bits", m.tpxcdlnth},
            {"pad_code", m.padCode},
            {"omitted_blocks", m.omittedBlocks},
            {"pad_value", padValue(s)}};
}

nlohmann::ordered_json segmentRecord(const std::string& path, const nitf::NitfFile& file, const nitf::ImageSegment& s)
{
    nlohmann::ordered_json j;
    j["number"] = s.number;
    j["iid1"] = s.iid1;
    j["iid2"] = s.iid2;
    j["rows"] = s.nrows;
    j["cols"] = s.ncols;
    j["bands"] = s.bands;
    j["nbpp"] = s.nbpp;
    j["abpp"] = s.abpp;
    // A bare char would be stored as a number in the JSON, so it is made a one-character string.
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
    // A default-constructed JSON value is null, so the key is there even without a mask.
    j["mask"] = s.mask.present ? maskRecord(s) : nlohmann::ordered_json();
    j["readable"] = s.readable;
    // Both branches set the same three keys, with null where one does not apply, so a consumer can
    // look up each of them without testing for its presence.
    if (s.readable) {
        j["missing_bytes"] = nitf::missingDataBytes(s, file.fileSize);
        j["layout"] = layoutRecord(nitf::layoutFor(path, s));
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
    // The list of name and value pairs becomes an object, and the ordered type keeps the keys in
    // the sequence written here.
    return {{"filename", l.filename},     {"imageWidth", l.imageWidth},
            {"imageHeight", l.imageHeight}, {"samplesPerPixel", l.samplesPerPixel},
            {"bitsPerSample", l.bitsPerSample}, {"planarConfiguration", l.planarConfiguration},
            {"offsetStart", l.offsetStart}, {"tileWidth", l.tileWidth},
            {"tileHeight", l.tileHeight},   {"pixelType", l.pixelType}};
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
    // Made an array explicitly, so a file without image segments gives an empty list and not null.
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    for (const nitf::ImageSegment& s : file.images) images.push_back(segmentRecord(path, file, s));
    j["images"] = std::move(images);
    return j;
}

}  // namespace velkor_embed
