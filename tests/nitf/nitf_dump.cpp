// tests/nitf/nitf_dump.cpp
//
// Prints what the header reader and the footprint decoder make of one file,
// as JSON, for the Python test that compares it with GDAL's view of the
// real samples. A test tool, not the product's description of a file.
// Relies on: nitf/header.h, footprint/footprint.h, nlohmann/json.
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "footprint/footprint.h"
#include "nitf/header.h"

namespace {

using nlohmann::json;

// Turns a field list into one JSON object of name to value. Offsets and lengths are dropped.
json fieldsJson(const nitf::FieldList& fields)
{
    json out = json::object();
    // When a name occurs more than once the first value stays; plain assignment would keep the
    // last.
    for (const nitf::Field& f : fields)
        if (!out.contains(f.name)) out[f.name] = f.value;
    return out;
}

// Lists TREs in the order given. An array is used because a tag may occur more than once, which an
// object keyed by tag could not hold.
json tresJson(const std::vector<nitf::Tre>& tres)
{
    json out = json::array();
    for (const nitf::Tre& t : tres) {
        json fields = json::object();
        for (const nitf::NamedValue& v : t.fields) fields[v.name] = v.value;
        // The raw data is left out, so for a TRE that was not decoded the reader of the JSON has
        // its tag, position, length and problem to go by.
        out.push_back({{"tag", t.tag}, {"area", t.area}, {"length", t.length}, {"offset", t.offset},
                       {"decoded", t.decoded}, {"fields", fields}, {"problem", t.problem}});
    }
    return out;
}

json securityJson(const nitf::Security& s)
{
    json fields = json::object();
    for (const nitf::NamedValue& v : s.fields) fields[v.name] = v.value;
    return {{"classification", s.classification}, {"name", s.classificationName}, {"fields", fields}};
}

}  // namespace

// Builds the whole JSON document in memory and prints it at the end, so standard output gets
// either a full description or a single error object.
int main(int argc, char** argv)
{
    // Wrong usage is the one case that returns 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: nitf_dump FILE\n");
        return 2;
    }
    try {
        const nitf::NitfFile file = nitf::readNitf(argv[1]);
        // decodeFootprint() is told whether the file is NITF 2.0, because the ICORDS letters do
        // not mean the same in all versions.
        const bool v20 = file.header.version == "NITF 2.0";
        json images = json::array();
        for (const nitf::ImageSegment& image : file.images) {
            const footprint::Footprint f = footprint::decodeFootprint(image.icords, image.igeolo, v20);
            // Stays an empty array when the footprint is not decoded; `problem` is printed beside
            // it.
            json corners = json::array();
            if (f.decoded)
                for (const footprint::Corner& c : f.corners) corners.push_back({c.latitude, c.longitude});
            json bands = json::array();
            // Gives the size of the LUT data and not its bytes.
            for (const nitf::BandInfo& b : image.bandInfo)
                bands.push_back({{"irepband", b.irepband}, {"isubcat", b.isubcat}, {"nluts", b.nluts},
                                 {"nelut", b.nelut}, {"lut_bytes", b.luts.size()}});
            // Values that did not decode become null, so they cannot be mistaken for a real 0 or
            // an empty string. The braces around row and column make a two-element array, where
            // parentheses make a single value. Refused images are listed too, with `readable` and
            // the refusal identifier.
            images.push_back({{"fields", fieldsJson(image.fields)}, {"security", securityJson(image.security)},
                              {"idatim", image.idatim.decoded ? json(image.idatim.iso) : json(nullptr)},
                              {"iloc", image.iloc.decoded ? json{image.iloc.row, image.iloc.column} : json(nullptr)},
                              {"imag", image.imag.decoded ? json(image.imag.value) : json(nullptr)},
                              {"footprint", {{"system", f.system}, {"decoded", f.decoded}, {"problem", f.problem},
                                             {"corners", corners}}},
                              {"bands", bands}, {"tres", tresJson(image.tres)}, {"truncated", image.truncated},
                              {"readable", image.readable}, {"refusal", image.refusal.identifier}});
        }
        // Segments other than images, each with its own `parsed` flag and problem text.
        json segments = json::array();
        for (const nitf::OtherSegmentHeader& s : file.segments)
            segments.push_back({{"kind", nitf::segmentKindName(s.kind)}, {"number", s.number},
                                {"fields", fieldsJson(s.fields)}, {"parsed", s.parsed}, {"problem", s.problem},
                                {"id", s.id}, {"data_offset", s.dataOffset}, {"data_length", s.dataLength}});
        // The background follows the same rule: null when the file has no FBKGC, otherwise an
        // array of red, green and blue.
        const json out = {{"version", file.header.version},
                          {"fields", fieldsJson(file.header.fields)},
                          {"security", securityJson(file.header.security)},
                          {"fdt", file.header.fdt.decoded ? json(file.header.fdt.iso) : json(nullptr)},
                          {"fbkgc", file.header.background.present
                                        ? json{file.header.background.red, file.header.background.green,
                                               file.header.background.blue}
                                        : json(nullptr)},
                          {"tres", tresJson(file.header.tres)},
                          {"images", images},
                          {"segments", segments}};
        // dump() throws on strings that are not valid UTF-8, so this relies on field values having
        // their non-ASCII bytes escaped by the reader. The 1 is the indent.
        std::cout << out.dump(1) << "\n";
    } catch (const nitf::Error& e) {
        // A file refused as a whole is a result too: it is printed on standard output and the exit
        // code stays 0. A caller has to look for the `error` key and cannot rely on the exit code.
        std::cout << json{{"error", e.identifier}, {"message", e.what()}}.dump() << "\n";
    }
    return 0;
}
