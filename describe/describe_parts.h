// describe/describe_parts.h
//
// The pieces of a file's description below the file and image records: the
// raw fields, the security group, dates, ILOC, IMAG, the footprint, the
// bands and their LUTs, the TREs and the other segments, each appended to a
// RecordBuilder under `key` with snake_case member names. describe.cpp
// assembles them.
// A reader would get wrong: "fields" holds every field as stored (display
// text, trailing spaces trimmed) under its format name in lower case; the
// decoded forms sit beside it under their own keys, and a value that does
// not decode keeps its raw text with "decoded": false rather than failing.
// Header text the reader keeps as bytes is made display text here (shown());
// text it already keeps as display text goes in as it is, never twice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "describe/record.h"
#include "nitf/header.h"

namespace velkor_embed {

// Header bytes as display text: printable ASCII as is, every other byte and
// the backslash as \xNN (nitf::displayText).
std::string shown(std::string_view bytes);
std::string shown(char letter);
// A message (already quoting header bytes) with any byte outside printable
// ASCII as \xNN, its own backslashes left alone.
std::string shownMessage(std::string_view message);

// An error as the description shows it: {"identifier", "message"}, both as display text.
void addIdentified(RecordBuilder& b, std::string_view key, std::string_view identifier, std::string_view message);

// {lower-case field name: raw value}; a name that repeats gets "_2", "_3"...
void addFields(RecordBuilder& b, std::string_view key, const nitf::FieldList& fields);
// The field `name`'s raw value, or null when the header has no such field.
void addRawField(RecordBuilder& b, std::string_view key, const nitf::FieldList& fields, const char* name);
// The field `name` as an integer when it is one, else null.
void addIntegerField(RecordBuilder& b, std::string_view key, const nitf::FieldList& fields, const char* name);

// {"classification", "decoded", "classification_name", named fields...}.
void addSecurity(RecordBuilder& b, std::string_view key, const nitf::Security& security);
// {"raw", "decoded", "iso"}.
void addDate(RecordBuilder& b, std::string_view key, const nitf::DateTime& date);
// {"raw", "decoded", "row", "col"}.
void addLocation(RecordBuilder& b, std::string_view key, const nitf::Location& location);
// {"raw", "decoded", "value"}.
void addMagnification(RecordBuilder& b, std::string_view key, const nitf::Magnification& magnification);
// {"icords", "igeolo", "system", "decoded", "problem", "corners"}.
void addFootprint(RecordBuilder& b, std::string_view key, const nitf::ImageSegment& image, bool nitf20);
// One record per band: number, irepband, isubcat, ifc, imflt, nluts, nelut, luts.
void addBands(RecordBuilder& b, std::string_view key, const std::vector<nitf::BandInfo>& bands);
// One record per TRE: tag, length, area, offset, data_offset, decoded,
// fields, raw, raw_form, problem. RPC00B's fields are numbers.
void addTres(RecordBuilder& b, std::string_view key, const std::vector<nitf::Tre>& tres);
// One record of a graphic, label, text, DES or reserved segment.
void addOtherSegment(RecordBuilder& b, std::string_view key, const nitf::OtherSegmentHeader& segment);

}  // namespace velkor_embed
