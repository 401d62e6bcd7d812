// describe/describe.h
//
// One description of a NITF file and its image segments, as one compact
// record (describe/record.h) with snake_case keys. The tool prints it
// (`info --json`) and renders its text page from it; Python's info() and
// open() convert it to dicts as it is. So the front ends always give the
// same facts under the same names.
// Every segment has every key; a key that does not apply holds null
// (`mask` of an image without one, `layout` and `missing_bytes` of an image
// the module cannot read, `layout` of one read in block runs too, whose
// `reads_in_block_runs` is true; `refusal` of one it can). The nested `layout`
// keeps the module's ten field names: it is what a layout read takes.
// Beside the layout facts: every header field raw ("fields"), the decoded
// ones (security, dates, ILOC, IMAG, FBKGC, footprint, bands, TREs) and one
// list per kind of the other segments (README has the keys one by one).
// Header text is display text everywhere: printable ASCII as is, every
// other byte and the backslash as \xNN (a backslash is \x5C), so a value
// never holds a control byte and every backslash starts an escape. Only the
// path (`file`, the layout's `filename`) is kept as it was given.
// A reader would get wrong: block_width and block_height are the sides the
// data is cut into (an NPPBH/NPPBV of 0 already replaced by the image
// size); nppbh and nppbv are the fields as written.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "describe/record.h"
#include "nitf/header.h"

namespace velkor_embed {

// {"file", "version", "title", "file_size", "file_length", "header_length",
//  ...the file header's facts..., "images": [image records], "graphics",
//  "labels", "texts", "data_extensions", "reserved_extensions": [segment records],
//  "sicd": the SICD XML (describe/sicd.h) or null}.
Record describeRecord(const std::string& path, const nitf::NitfFile& file);

// The parts of that record, each alone, for front ends that write one at a
// time: the file's own facts (every key before "images"), the record of
// image `index` (0-based) and of one other segment.
Record describeFileFacts(const std::string& path, const nitf::NitfFile& file);
Record describeImage(const std::string& path, const nitf::NitfFile& file, size_t index);
Record describeOtherSegment(const nitf::OtherSegmentHeader& segment);
// The members "number", "truncated" and "security" of image `index`'s
// record alone (the page's classification line, before any image).
Record describeImageMarkings(const nitf::NitfFile& file, size_t index);

// The keys of the lists of other segments, in the record's order, with the kind each holds.
struct SegmentList {
    nitf::SegmentKind kind;
    const char* key;
};
extern const SegmentList kSegmentLists[5];

// describeRecord's record as JSON text (record_json.h's layout, nested
// `depth` levels deep), written one part at a time so that no more than one
// segment's record is held.
void writeDescriptionJson(std::ostream& out, const std::string& path, const nitf::NitfFile& file, int depth = 0);

// The ten layout fields under the module's names.
Record layoutRecord(const nitf::Layout& l);

}  // namespace velkor_embed
