// nitf/other_segments.cpp
//
// Parses the subheaders of graphic (2.0: symbol), label (2.0), text, DES
// and reserved segments: every field is recorded, and the ones an analyst
// looks for (identifier, title, date, format, the DES user fields) are kept
// by meaning. These segments carry no pixels the module reads, so a
// subheader that is malformed fails only its own record, never the file.
// A reader would get wrong: 2.0 symbol segments are listed as "graphic".
#include <string>

#include "host/error_identifiers.h"

#include "nitf/field_reader.h"
#include "nitf/parse_internal.h"

namespace nitf::detail {

namespace {

// Checks the two-character part that opens a subheader. The position is taken before the read,
// since the read moves past the field and the error has to name where the field starts.
void expectPart(FieldReader& r, const char* field, std::string_view expected)
{
    const uint64_t at = r.filePosition();
    const std::string_view got = r.field(2, field);
    if (got != expected)
        r.raiseBadField(field, at, got,
                        "should be '" + std::string(expected) + "': the segment is not what the file header says");
}

// Last step of the graphic, label and text layouts. treArea is given `offset` to fill, and
// parseTres takes it as the place of the area in the file. For prefix "SX" the names are SXSHDL
// and SXSHD.
void extendedArea(FieldReader& r, const std::string& prefix, const char* overflow, OtherSegmentHeader& s)
{
    uint64_t offset = 0;
    const std::string area = r.treArea(prefix + "SHDL", overflow, prefix + "SHD", &offset);
    s.tres = parseTres(area, prefix + "SHD", offset);
}

// The reads follow the stored order and each moves the reader on, so a changed width or a dropped
// call shifts the fields after it. Values not assigned to `s` are still read, to keep the place
// and to be recorded.
void parseGraphic(FieldReader& r, Version version, OtherSegmentHeader& s)
{
    expectPart(r, "SY", "SY");
    s.id = r.text(10, "SID");
    s.title = r.text(20, "SNAME");
    s.security = readSecurity(r, "SS", version);
    r.text(1, "ENCRYP");
    if (version != Version::Nitf20) {
        s.format = r.text(1, "SFMT");
        r.text(13, "SSTRUCT");
        r.text(3, "SDLVL");
        r.text(3, "SALVL");
        r.text(10, "SLOC");
        r.text(10, "SBND1");
        r.text(1, "SCOLOR");
        r.text(10, "SBND2");
        r.text(2, "SRES");
    } else {
        s.format = r.text(1, "STYPE");
        r.text(4, "NLIPS");
        r.text(4, "NPIXPL");
        r.text(4, "NWDTH");
        r.text(1, "NBPP");
        r.text(3, "SDLVL");
        r.text(3, "SALVL");
        r.text(10, "SLOC");
        r.text(10, "SLOC2");
        r.text(1, "SCOLOR");
        r.text(6, "SNUM");
        r.text(3, "SROT");
        const uint64_t nelut = r.number(3, "NELUT");
        // The table's size comes from the file at three bytes per entry: with NELUT = 256, 768
        // bytes have to be passed to reach SXSHDL.
        r.skip(static_cast<size_t>(nelut) * 3, "DLUT");
    }
    extendedArea(r, "SX", "SXSOFL", s);
}

void parseLabel(FieldReader& r, Version version, OtherSegmentHeader& s)
{
    expectPart(r, "LA", "LA");
    s.id = r.text(10, "LID");
    s.security = readSecurity(r, "LS", version);
    r.text(1, "ENCRYP");
    r.text(1, "LFS");
    r.text(2, "LCW");
    r.text(2, "LCH");
    r.text(3, "LDLVL");
    r.text(3, "LALVL");
    r.text(10, "LLOC");
    r.field(3, "LTC");
    r.field(3, "LBC");
    extendedArea(r, "LX", "LXSOFL", s);
}

// Both versions spend 10 bytes on the identifier part, as 10 or as 7 + 3, so TXTDT starts at the
// same place in each.
void parseText(FieldReader& r, Version version, OtherSegmentHeader& s)
{
    expectPart(r, "TE", "TE");
    if (version == Version::Nitf20) {
        s.id = r.text(10, "TEXTID");
    } else {
        s.id = r.text(7, "TEXTID");
        r.text(3, "TXTALVL");
    }
    // decodeDate accepts exactly 14 characters, so the date is handed over as the raw field.
    s.date = decodeDate(r.field(14, "TXTDT"), version == Version::Nitf20);
    s.title = r.text(80, "TXTITL");
    s.security = readSecurity(r, "TS", version);
    r.text(1, "ENCRYP");
    s.format = r.text(3, "TXTFMT");
    extendedArea(r, "TX", "TXSOFL", s);
}

struct UserField {
    const char* name;
    size_t width;
};

// The user fields of the XML data content DES, in its three sizes.
constexpr UserField kXmlDataContent[] = {
    {"DESCRC", 5},   {"DESSHFT", 8},    {"DESSHDT", 20},   {"DESSHRP", 40},   {"DESSHSI", 60},
    {"DESSHSV", 10}, {"DESSHSD", 20},   {"DESSHTN", 120},  {"DESSHLPG", 125}, {"DESSHLPT", 25},
    {"DESSHLI", 20}, {"DESSHLIN", 120}, {"DESSHABS", 200},
};

// Finds how many leading table entries add up to the length of `bytes`, then cuts the bytes at
// those widths. 283 bytes match the first eight entries, through DESSHTN. A length that no running
// total meets, such as 100 or 0, adds nothing, and the value remains in userFieldsRaw alone.
void decodeUserFields(std::string_view id, std::string_view bytes, OtherSegmentHeader& s)
{
    if (id != "XML_DATA_CONTENT") return;
    size_t count = 0, total = 0;
    for (const UserField& f : kXmlDataContent) {
        total += f.width;
        ++count;
        if (total == bytes.size()) break;
    }
    if (total != bytes.size()) return;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        s.userFields.push_back({kXmlDataContent[i].name, trimmedDisplay(bytes.substr(at, kXmlDataContent[i].width))});
        at += kXmlDataContent[i].width;
    }
}

// DES and RES share a shape: identifier, version, security, user fields.
void parseExtension(FieldReader& r, Version version, OtherSegmentHeader& s, bool des)
{
    const std::string p = des ? "DES" : "RES";
    expectPart(r, des ? "DE" : "RE", des ? "DE" : "RE");
    s.id = r.text(25, version == Version::Nitf20 && des ? "DESTAG" : p + "ID");
    s.version = r.text(2, p + "VER");
    s.security = readSecurity(r, p, version);
    if (des) {
        const bool overflow = version == Version::Nitf20
                                  ? s.id == "Registered Extensions" || s.id == "Controlled Extensions"
                                  : s.id == "TRE_OVERFLOW";
        // These nine bytes belong to overflow segments only. Reading them in another DES, or
        // passing them over here, would make the next read take the wrong bytes as the user field
        // length.
        if (overflow) {
            r.text(6, "DESOFLW");
            r.text(3, "DESITEM");
        }
    }
    const uint64_t length = r.number(4, p + "SHL");
    const std::string_view user = r.bytes(static_cast<size_t>(length), p + "SHF");
    s.userFieldsRaw = trimmedDisplay(user);
    if (des) decodeUserFields(s.id, user, s);
}

}  // namespace

// Runs the parser for s.kind over one shared reader and turns an Error thrown on the way into the
// record's problem, so the caller can go on to the next segment.
void parseOtherSubheader(std::span<const uint8_t> bytes, Version version, OtherSegmentHeader& s)
{
    const std::string where = std::string(segmentKindName(s.kind)) + " subheader " + std::to_string(s.number);
    FieldReader r(bytes, s.subheaderOffset, where, error_id::nitfLengthMismatch,
                  "its length " + std::to_string(bytes.size()) + " is too short for the fields it declares");
    // Set before the parse so that the fields read ahead of a failure are kept.
    r.recordInto(&s.fields);
    try {
        switch (s.kind) {
        case SegmentKind::Graphic: parseGraphic(r, version, s); break;
        case SegmentKind::Label: parseLabel(r, version, s); break;
        case SegmentKind::Text: parseText(r, version, s); break;
        case SegmentKind::Des: parseExtension(r, version, s, true); break;
        case SegmentKind::Res: parseExtension(r, version, s, false); break;
        }
    } catch (const Error& e) {
        s.problemIdentifier = e.identifier;
        s.problem = e.what();
        return;
    }
    s.parsed = true;
    // Trailing spaces pass as padding; other bytes set a problem while parsed stays true. This
    // read moves the position to the end, so the message takes excess.size() off again: 300 bytes
    // at offset 1000 with fields filling 280 end at 1280, where the length says 1300.
    const std::string_view excess = r.bytes(r.remaining(), "the bytes after the last field");
    if (excess.find_first_not_of(' ') != std::string_view::npos) {
        s.problemIdentifier = error_id::nitfLengthMismatch;
        s.problem = where + " ends at offset " + std::to_string(r.filePosition() - excess.size()) +
                    " but its length says it ends at " + std::to_string(s.subheaderOffset + bytes.size());
    }
}

}  // namespace nitf::detail
