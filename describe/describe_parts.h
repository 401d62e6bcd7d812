// describe/describe_parts.h
//
// The pieces of a file's description below the file and image records: the
// raw fields, the security group, dates, ILOC, IMAG, the footprint, the
// bands and their LUTs, the TREs and the other segments, each as JSON with
// snake_case keys. describe.cpp assembles them.
// Relies on: nitf/header.h, geo/footprint.h, nlohmann-json.
// A reader would get wrong: "fields" holds every field as stored (display
// text, trailing spaces trimmed) under its format name in lower case; the
// decoded forms sit beside it under their own keys, and a value that does
// not decode keeps its raw text with "decoded": false rather than failing.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "nitf/header.h"

namespace velkor_embed {

using Json = nlohmann::ordered_json;

// {lower-case field name: raw value}; a name that repeats gets "_2", "_3"...
Json fieldsRecord(const nitf::FieldList& fields);
// The field `name`'s raw value, or null when the header has no such field.
Json rawField(const nitf::FieldList& fields, const char* name);
// The field `name` as an integer when it is one, else null.
Json integerField(const nitf::FieldList& fields, const char* name);

// {"classification", "decoded", "classification_name", named fields...}.
Json securityRecord(const nitf::Security& security);
// {"raw", "decoded", "iso"}.
Json dateRecord(const nitf::DateTime& date);
// {"raw", "decoded", "row", "col"}.
Json locationRecord(const nitf::Location& location);
// {"raw", "decoded", "value"}.
Json magnificationRecord(const nitf::Magnification& magnification);
// {"icords", "igeolo", "system", "decoded", "problem", "corners"}.
Json footprintRecord(const nitf::ImageSegment& image, bool nitf20);
// One record per band: irepband, isubcat, ifc, imflt, nluts, nelut, luts.
Json bandRecords(const std::vector<nitf::BandInfo>& bands);
// One record per TRE: tag, length, area, offset, data_offset, decoded,
// fields, raw, raw_form, problem. RPC00B's fields are numbers.
Json treRecords(const std::vector<nitf::Tre>& tres);
// One record of a graphic, label, text, DES or reserved segment.
Json otherSegmentRecord(const nitf::OtherSegmentHeader& segment);

}  // namespace velkor_embed
