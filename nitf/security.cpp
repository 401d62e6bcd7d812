// nitf/security.cpp
//
// Reads the security group that every segment header carries: FSCLAS and
// its fields in the file header, ISCLAS... in image subheaders, and the same
// group under the prefix of each other segment (SS, LS, TS, DES, RES). NITF
// 2.1 and NSIF share one group of 167 bytes; NITF 2.0 has another, whose
// downgrade field 999998 adds a 40-byte downgrading event.
#include <string>

#include "nitf/field_reader.h"
#include "nitf/parse_internal.h"

namespace nitf::detail {

namespace {

struct GroupField {
    const char* suffix;
    size_t length;
    const char* meaning;
};

constexpr GroupField kGroup21[] = {
    {"CLSY", 2, "classification_system"},
    {"CODE", 11, "codewords"},
    {"CTLH", 2, "control_and_handling"},
    {"REL", 20, "releasing_instructions"},
    {"DCTP", 2, "declassification_type"},
    {"DCDT", 8, "declassification_date"},
    {"DCXM", 4, "declassification_exemption"},
    {"DG", 1, "downgrade"},
    {"DGDT", 8, "downgrade_date"},
    {"CLTX", 43, "classification_text"},
    {"CATP", 1, "classification_authority_type"},
    {"CAUT", 40, "classification_authority"},
    {"CRSN", 1, "classification_reason"},
    {"SRDT", 8, "security_source_date"},
    {"CTLN", 15, "control_number"},
};

constexpr GroupField kGroup20[] = {
    {"CODE", 40, "codewords"},
    {"CTLH", 40, "control_and_handling"},
    {"REL", 40, "releasing_instructions"},
    {"CAUT", 20, "classification_authority"},
    {"CTLN", 20, "control_number"},
};

const char* classificationName(char letter)
{
    switch (letter) {
    case 'U': return "UNCLASSIFIED";
    case 'R': return "RESTRICTED";
    case 'C': return "CONFIDENTIAL";
    case 'S': return "SECRET";
    case 'T': return "TOP SECRET";
    }
    return nullptr;
}

}  // namespace

Security readSecurity(FieldReader& r, const std::string& prefix, Version version)
{
    Security s;
    const char letter = r.letter(prefix + "CLAS");
    s.classification = displayText(std::string_view(&letter, 1));
    if (const char* name = classificationName(letter)) {
        s.decoded = true;
        s.classificationName = name;
    }
    auto read = [&](const GroupField& f) {
        s.fields.push_back({f.meaning, trimmedDisplay(r.field(f.length, prefix + f.suffix))});
    };
    if (version != Version::Nitf20) {
        for (const GroupField& f : kGroup21) read(f);
        return s;
    }
    for (const GroupField& f : kGroup20) read(f);
    const std::string_view downgrade = r.field(6, prefix + "DWNG");
    s.fields.push_back({"downgrade", trimmedDisplay(downgrade)});
    if (downgrade == "999998") s.fields.push_back({"downgrading_event", trimmedDisplay(r.field(40, prefix + "DEVT"))});
    return s;
}

}  // namespace nitf::detail
