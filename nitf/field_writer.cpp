// nitf/field_writer.cpp
//
// Fixed-width field formatting for the writer.
#include "nitf/field_writer.h"

#include "host/error_identifiers.h"

#include "nitf/error.h"

namespace nitf::detail {

void FieldWriter::number(uint64_t value, size_t width, std::string_view field)
{
    std::string digits = std::to_string(value);
    // This check must come before the padding: width - digits.size() is unsigned and would wrap to
    // a huge count for a value that is too wide. 42 in a width of 5 becomes 00042.
    if (digits.size() > width)
        throw Error(error_id::nitfWriteField,
                    std::string(field) + " = " + digits + " does not fit its " + std::to_string(width) + " digits");
    out_.append(width - digits.size(), '0');
    out_ += digits;
}

void FieldWriter::text(std::string_view value, size_t width, std::string_view field)
{
    if (value.size() > width)
        throw Error(error_id::nitfWriteField, std::string(field) + " " + quoteBytes(value) + " is longer than its " +
                                                  std::to_string(width) + " characters");
    out_ += value;
    out_.append(width - value.size(), ' ');
}

void FieldWriter::binary(uint64_t value, size_t width)
{
    // Counts down so the most significant byte goes out first: 0x0102 in 2 bytes gives 01 02.
    // Width must not exceed 8.
    for (size_t i = width; i-- > 0;) out_ += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void FieldWriter::treArea(std::string_view tres, size_t lengthWidth, std::string_view field)
{
    // An empty area is its zero length alone, with no overflow field. Otherwise the length counts
    // the three overflow bytes: 10 bytes of TREs give 13.
    if (tres.empty()) {
        number(0, lengthWidth, field);
        return;
    }
    number(tres.size() + 3, lengthWidth, field);
    raw("000");
    raw(tres);
}

}  // namespace nitf::detail
