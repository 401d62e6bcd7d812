// nitf/tre_table.h
//
// The TRE definitions velkor decodes, read once from the table text in
// nitf/tre_definitions.cpp: per tag, its fields (name, width, or a width
// another field gives), reserved runs, repeated groups with the field that
// counts them, and groups present only when a field has one of some values.
// A reader would get wrong: a count or condition names a field of the same
// group or of an enclosing one, so a nested group reaches its parents'
// fields but never those of a sibling instance.
#ifndef VELKOR_NITF_TRE_TABLE_H
#define VELKOR_NITF_TRE_TABLE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nitf {

struct TreItem {
    enum class Kind { Field, Loop, Condition, Refusal };
    Kind kind = Kind::Field;
    std::string name;                 // field or loop name (empty: a reserved field, not listed); refusal: why
    size_t width = 0;                 // field: bytes, when widthFrom is empty
    std::string widthFrom;            // field: a product of fields and numbers ("ENGDATC*ENGDTS")
    bool rest = false;                // field: all the bytes that are left
    std::string count;                // loop: a product of fields and numbers
    std::string subject;              // condition: the field tested
    bool negated = false;             // condition: true for "not one of"
    std::vector<std::string> values;  // condition: trimmed values
    std::vector<TreItem> items;       // loop and condition bodies
};

struct TreDefinition {
    std::string tag;
    std::vector<TreItem> items;
    bool fixedLength = true;  // no loops, conditions, rest fields nor given widths
    size_t length = 0;        // the length when fixedLength
};

// Every definition of the table, in table order.
const std::vector<TreDefinition>& treDefinitions();
// The definition of `tag`, or nullptr.
const TreDefinition* findTreDefinition(std::string_view tag);
// Parses table text (the format is described in nitf/tre_definitions.cpp);
// throws std::invalid_argument naming the line of a malformed entry.
std::vector<TreDefinition> parseTreTable(std::string_view text);

}  // namespace nitf

#endif
