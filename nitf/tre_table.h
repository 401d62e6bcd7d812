// nitf/tre_table.h
//
// The TRE definitions velkor decodes, read once from the table text in
// nitf/tre_definitions.cpp: per tag, its fields (name, width or a width
// computed from fields read before, text or a binary number), reserved runs,
// repeated groups with the count that repeats them, and groups present only
// when a field has one of some values or some bits set.
// A reader would get wrong: a count or condition names a field of the same
// group or of an enclosing one, so a nested group reaches its parents'
// fields but never those of a sibling instance.
#ifndef VELKOR_NITF_TRE_TABLE_H
#define VELKOR_NITF_TRE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nitf {

struct TreItem {
    enum class Kind { Field, Loop, Condition, Refusal };
    // How a field's bytes read: text, or a big-endian binary number shown
    // as decimal text (unsigned integer, or IEEE float of 4 or 8 bytes).
    enum class Encoding { Text, Unsigned, Float };
    Kind kind = Kind::Field;
    Encoding encoding = Encoding::Text;
    std::string name;                 // field or loop name (empty: a reserved field, not listed); refusal: why
    size_t width = 0;                 // field: bytes, when widthFrom is empty
    std::string widthFrom;            // field: an expression of fields and numbers ("ENGDATC*ENGDTS")
    std::string widthBy;              // field: the field whose value is a key of the tag's widths
    bool rest = false;                // field: all the bytes that are left
    std::string count;                // loop: an expression of fields and numbers ("NPAR*(NPAR+1)/2")
    std::string subject;              // condition: the field tested
    bool negated = false;             // condition: true for "not one of"
    std::vector<std::string> values;  // condition: trimmed values
    uint64_t mask = 0;                // condition: when not 0, present when the subject has one of these bits
    std::vector<TreItem> items;       // loop and condition bodies
};

struct TreDefinition {
    std::string tag;
    std::vector<TreItem> items;
    bool fixedLength = true;  // no loops, conditions, rest fields nor given widths
    size_t length = 0;        // the length when fixedLength
    // Widths by key ("06a" -> 11) for fields whose width another field's value names.
    std::vector<std::pair<std::string, size_t>> widths;
};

// Every definition of the table, in table order.
const std::vector<TreDefinition>& treDefinitions();
// The definition of `tag`, or nullptr.
const TreDefinition* findTreDefinition(std::string_view tag);
// The value of an expression of decimal numbers and names joined by + - *
// and / with parentheses ("NPAR*(NPAR+1)/2"; a name may be
// LOOP[OUTER].FIELD, see nitf/tre_definitions.cpp); `lookup` gives a name's
// value, or false when there is none. False with `why` set when a name is
// unknown, a division is by zero, a result is below zero or the text is
// malformed; values past 2^40 saturate there.
using TreLookup = std::function<bool(const std::string& name, uint64_t& value, std::string& why)>;
bool evaluateTreExpression(std::string_view expression, const TreLookup& lookup, uint64_t& value, std::string& why);
// The names an expression reads, in order.
std::vector<std::string> treExpressionNames(std::string_view expression);
// Parses table text (the format is described in nitf/tre_definitions.cpp);
// throws std::invalid_argument naming the line of a malformed entry.
std::vector<TreDefinition> parseTreTable(std::string_view text);

}  // namespace nitf

#endif
