// nitf/metadata.h
//
// The header facts beyond the layout: every field as stored, and the
// decoded forms of the fields that have a meaning (dates, the security
// group, ILOC, IMAG, FBKGC), the TREs, and the graphic, label, text, DES and
// reserved segments. Decoding never fails a file: a value that does not
// decode keeps its raw text and says so (decoded = false).
// The records hold no JSON: front ends map them to their own output.
// A reader would get wrong: raw values are display text, not bytes: any byte
// outside printable ASCII, and the backslash itself, is written \xNN.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include "host/error_identifiers.h"

namespace nitf {

// One header field in file order: its name as the format gives it, its
// value with trailing spaces removed (display text, see displayText), and
// where its bytes are.
struct Field {
    std::string name;
    std::string value;
    uint64_t offset = 0;
    uint32_t length = 0;
};
using FieldList = std::vector<Field>;

// A decoded part with a descriptive snake_case name ("control_number").
struct NamedValue {
    std::string name;
    std::string value;
};

// Header bytes as one line of printable ASCII: bytes outside 0x20..0x7E,
// and the backslash, become \xNN.
std::string displayText(std::string_view bytes);
// Display text of `bytes` with trailing spaces removed first.
std::string trimmedDisplay(std::string_view bytes);

// The first field called `name`, or nullptr.
const Field* findField(const FieldList& fields, std::string_view name);

// CCYYMMDDhhmmss (2.1, NSIF) or DDHHMMSSZMONYY (2.0), as ISO 8601 UTC
// ("2024-01-01T00:00:00Z"). 2.0 years YY of 70 and above are 19YY, the
// others 20YY.
struct DateTime {
    std::string raw;
    bool decoded = false;
    std::string iso;
};

// The security group of a segment: the classification letter, its name
// (UNCLASSIFIED, RESTRICTED, CONFIDENTIAL, SECRET, TOP SECRET; empty for an
// unknown letter, decoded = false) and the other fields by meaning, in file
// order. 2.1/NSIF and 2.0 have different fields; empty fields are kept.
struct Security {
    std::string classification;  // the letter as stored (display text)
    bool decoded = false;
    std::string classificationName;
    std::vector<NamedValue> fields;
};

// ILOC: the image's row and column offset, 5 characters each (may be negative).
struct Location {
    std::string raw;
    bool decoded = false;
    int64_t row = 0;
    int64_t column = 0;
};

// IMAG: a decimal magnification, or "/N" for 1/N.
struct Magnification {
    std::string raw;
    bool decoded = false;
    double value = 0;
};

// FBKGC (2.1/NSIF only): three binary bytes.
struct Rgb {
    bool present = false;
    uint8_t red = 0, green = 0, blue = 0;
};

// One repeated group of a TRE (HISTOA's EVENT, J2KLRA's LAYER): its
// instances in order, each with its own fields and nested groups.
struct TreGroup;
struct TreLoop {
    std::string name;
    size_t position = 0;  // fields of the enclosing level that come before it
    std::vector<TreGroup> groups;
};
struct TreGroup {
    std::vector<NamedValue> fields;
    std::vector<TreLoop> loops;
};

// One TRE of a TRE area. Known tags are decoded into their named fields
// (decoded = true); others, and known tags whose length or content does not
// match their definition (problem says why), keep only the raw bytes:
// printable text as text, else hex.
struct Tre {
    std::string tag;          // display text
    uint64_t length = 0;      // CEL as stored (may exceed what the area holds: see problem)
    std::string area;         // "UDHD", "XHD", "UDID", "IXSHD", or "TXSHD"... of other segments
    uint64_t offset = 0;      // file offset of the tag
    uint64_t dataOffset = 0;  // file offset of the first data byte
    bool decoded = false;
    std::vector<NamedValue> fields;  // the fields outside repeated groups, in order
    std::vector<TreLoop> loops;      // the repeated groups, each placed by its position
    bool rawIsText = true;
    std::string raw;      // the data (as much as the area holds), display text or hex
    std::string problem;  // empty, or why the TRE was not decoded
};

// Splits a TRE area into TREs (6-character tag, 5-digit length, data) and
// decodes the known ones. Never throws: a short or malformed entry ends the
// list with a Tre that names the problem.
std::vector<Tre> parseTres(std::string_view area, std::string_view areaName, uint64_t fileOffset);

// The kinds of segments other than images, in file order.
enum class SegmentKind { Graphic, Label, Text, Des, Res };
// "graphic" (2.0: symbol segments are reported as graphic too), "label", "text", "des", "res".
const char* segmentKindName(SegmentKind kind);

// A graphic, label, text, DES or reserved segment. Its subheader fields are
// kept when the subheader lies inside the file; problem says what stopped
// the parse otherwise (a cut or malformed subheader fails only this segment).
struct OtherSegmentHeader {
    SegmentKind kind = SegmentKind::Graphic;
    int number = 0;  // 1-based within its kind
    uint64_t subheaderOffset = 0;
    uint64_t subheaderLength = 0;
    uint64_t dataOffset = 0;
    uint64_t dataLength = 0;
    uint64_t missingDataBytes = 0;  // data bytes past the end of the file
    FieldList fields;
    Security security;
    std::string id;                      // SID, LID, TEXTID, DESID or RESID
    std::string version;                 // DESVER / RESVER
    std::string title;                   // SNAME, TXTITL
    DateTime date;                       // TXTDT
    std::string format;                  // TXTFMT, SFMT
    std::vector<NamedValue> userFields;  // DESSHF / RESSHF decoded where the DES is known
    std::string userFieldsRaw;           // DESSHF / RESSHF as stored (display text)
    std::vector<Tre> tres;               // SXSHD, TXSHD
    bool parsed = false;
    std::string problemIdentifier;  // nitf:truncatedHeader, ... when not parsed
    std::string problem;
};

namespace detail {
DateTime decodeDate(std::string_view raw, bool nitf20);
Location decodeLocation(std::string_view raw);
Magnification decodeMagnification(std::string_view raw);
}  // namespace detail

}  // namespace nitf
