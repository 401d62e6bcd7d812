// nitf/field_reader.cpp
//
// Bounded, strict reading of fixed-width header fields.
#include "nitf/field_reader.h"

#include "host/error_identifiers.h"

#include "nitf/error.h"

namespace nitf {

// Takes fixed-width fields from a byte span in order, advancing one shared position. Every read
// goes through bytes, which has require check the remaining length before the position moves, so a
// failed read consumes nothing. The field method adds an optional record entry, and text, letter,
// number and treArea build on it, while binary and skip call bytes directly and leave no record.
// Decimal fields are converted by parseDecimalField, which leaves value untouched when it returns
// false.
bool parseDecimalField(std::string_view text, uint64_t& value)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && text[first] == ' ') ++first;
    while (last > first && text[last - 1] == ' ') --last;
    // A blank field is a failure, not zero, so number raises an error for it.
    if (first == last) return false;
    // Fields are at most 12 digits wide, so 19 digits cannot overflow.
    if (last - first > 19) return false;
    uint64_t v = 0;
    for (size_t i = first; i < last; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        // " 042 " is trimmed to "042" and runs through 0, 4, 42. A space between digits has
        // already failed the digit test.
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    value = v;
    return true;
}

FieldReader::FieldReader(std::span<const uint8_t> bytes, uint64_t base, std::string where, std::string overrunId,
                         std::string overrunWhy)
    : bytes_(bytes), base_(base), where_(std::move(where)), overrunId_(std::move(overrunId)),
      overrunWhy_(std::move(overrunWhy))
{
}

void FieldReader::require(size_t length, std::string_view field) const
{
    // Comparing with the bytes left avoids a sum that could wrap. In a 20-byte span at position
    // 18, a length of 3 fails because 3 > 2.
    if (length <= bytes_.size() - pos_) return;
    throw Error(overrunId_, std::string(field) + " (" + std::to_string(length) + " bytes at offset " +
                                std::to_string(base_ + pos_) + ") runs past the end of " + where_ + ": " + overrunWhy_);
}

std::string_view FieldReader::bytes(size_t length, std::string_view field)
{
    require(length, field);
    // The result is a view into the span, not a copy, so it is valid only as long as the
    // underlying bytes are.
    std::string_view out(reinterpret_cast<const char*>(bytes_.data()) + pos_, length);
    pos_ += length;
    return out;
}

void FieldReader::note(std::string_view field, uint64_t offset, std::string_view raw)
{
    if (record_)
        record_->push_back({std::string(field), trimmedDisplay(raw), offset, static_cast<uint32_t>(raw.size())});
}

std::string_view FieldReader::field(size_t length, std::string_view field)
{
    // Taken before bytes advances the position, so the record holds the field's start.
    const uint64_t at = filePosition();
    const std::string_view raw = bytes(length, field);
    note(field, at, raw);
    return raw;
}

std::string FieldReader::text(size_t length, std::string_view field)
{
    // Only trailing spaces and NULs are dropped; leading ones stay, and an all-blank field becomes
    // an empty string.
    std::string_view raw = this->field(length, field);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0')) raw.remove_suffix(1);
    return std::string(raw);
}

char FieldReader::letter(std::string_view field) { return this->field(1, field)[0]; }

uint64_t FieldReader::number(size_t length, std::string_view field)
{
    const uint64_t at = filePosition();
    const std::string_view raw = this->field(length, field);
    uint64_t value = 0;
    if (!parseDecimalField(raw, value)) raiseBadField(field, at, raw, "is not a decimal number");
    return value;
}

uint64_t FieldReader::binary(size_t length, std::string_view field)
{
    const std::string_view raw = bytes(length, field);
    uint64_t v = 0;
    // The first byte is the most significant: 0x01 0x02 gives 258. Beyond eight bytes the leading
    // ones would be shifted out.
    for (unsigned char c : raw) v = (v << 8) | c;
    return v;
}

void FieldReader::skip(size_t length, std::string_view field) { bytes(length, field); }

std::string FieldReader::treArea(std::string_view lengthField, std::string_view overflowField,
                                 std::string_view dataField, uint64_t* dataOffset)
{
    const uint64_t at = filePosition();
    const std::string_view raw = this->field(5, lengthField);
    uint64_t length = 0;
    if (!parseDecimalField(raw, length)) raiseBadField(lengthField, at, raw, "is not a decimal number");
    // Set now so that an empty area still reports a position, then moved past the overflow field
    // when there is one.
    if (dataOffset) *dataOffset = filePosition();
    if (length == 0) return {};
    // The length counts the three-byte overflow field, so 10 means 7 data bytes and 3 means none.
    // Rejecting 1 and 2 also keeps length - 3 from wrapping.
    if (length < 3) raiseBadField(lengthField, at, raw, "must be 0 or at least 3");
    this->field(3, overflowField);
    if (dataOffset) *dataOffset = filePosition();
    return std::string(bytes(length - 3, dataField));
}

void FieldReader::raiseBadField(std::string_view field, uint64_t fieldOffset, std::string_view value,
                                const std::string& reason) const
{
    throw Error(error_id::nitfBadField, std::string(field) + " at offset " + std::to_string(fieldOffset) + " of " +
                                            where_ + " " + quoteBytes(value) + " " + reason);
}

}  // namespace nitf
