// describe/describe.h
//
// One description of a NITF file and its image segments, as one JSON record
// with snake_case keys. The tool prints it (`info --json`) and renders its
// text page from it; Python's info() converts it to dicts as it is. So the
// two front ends always give the same facts under the same names.
// Every segment has every key; a key that does not apply holds null
// (`mask` of an image without one, `layout` and `missing_bytes` of an image
// the module cannot read, `layout` of one read in block runs too, whose
// `reads_in_block_runs` is true; `refusal` of one it can). The nested `layout`
// keeps the module's ten field names: it is what a layout read takes.
// Beside the layout facts: every header field raw ("fields"), the decoded
// ones (security, dates, ILOC, IMAG, FBKGC, footprint, bands, TREs) and one
// list per kind of the other segments (README has the keys one by one).
// Relies on: nitf/header.h, describe/describe_parts.h, footprint/, nlohmann-json.
// A reader would get wrong: block_width and block_height are the sides the
// data is cut into (an NPPBH/NPPBV of 0 already replaced by the image
// size); nppbh and nppbv are the fields as written.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "nitf/header.h"

namespace velkor_embed {

// {"file", "version", "title", "file_size", "file_length", "header_length",
//  ...the file header's facts..., "images": [image records], "graphics",
//  "labels", "texts", "data_extensions", "reserved_extensions": [segment records]}.
nlohmann::ordered_json describeFile(const std::string& path, const nitf::NitfFile& file);

// The ten layout fields under the module's names.
nlohmann::ordered_json layoutRecord(const nitf::Layout& l);

}  // namespace velkor_embed
