// nitf/field_reader.h
//
// Reads fixed-width header fields from one bounded block of bytes (the file
// header up to HL, or one image subheader up to LISH). Every read is checked
// against the block's end first, and text is copied out by length: header
// bytes are never NUL-terminated and no C string routine ever sees them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "nitf/metadata.h"

namespace nitf {

class FieldReader {
public:
    // `base` is the file offset of bytes[0], used in messages. `where` names
    // the block ("the file header", "image subheader 2"). A read past the
    // end throws `overrunId` with `overrunWhy` appended to the message.
    FieldReader(std::span<const uint8_t> bytes, uint64_t base, std::string where, std::string overrunId,
                std::string overrunWhy);

    // From now on text, letter, number, field and the TRE area lengths are
    // also appended to `list` (nullptr stops). Raw bytes() and skip() are not.
    void recordInto(FieldList* list) { record_ = list; }

    // Raw bytes of a field.
    std::string_view bytes(size_t length, std::string_view field);
    // Raw bytes of a field, recorded.
    std::string_view field(size_t length, std::string_view field);
    // A text field with its trailing space padding removed.
    std::string text(size_t length, std::string_view field);
    // A one-character field.
    char letter(std::string_view field);
    // A decimal field: digits only, surrounding spaces allowed. Anything
    // else (a sign, a space inside, binary bytes, an all-blank field) throws
    // nitf:badField naming the field, its offset and its bytes.
    uint64_t number(size_t length, std::string_view field);
    // A big-endian binary unsigned integer of 1 to 8 bytes.
    uint64_t binary(size_t length, std::string_view field);
    void skip(size_t length, std::string_view field);
    // A TRE area: a 5-digit length that is 0 or at least 3, then a 3-byte
    // overflow field and length - 3 bytes of TREs, which are returned; the
    // file offset of their first byte goes to `dataOffset` when given.
    std::string treArea(std::string_view lengthField, std::string_view overflowField, std::string_view dataField,
                        uint64_t* dataOffset = nullptr);

    size_t position() const { return pos_; }
    uint64_t filePosition() const { return base_ + pos_; }
    size_t remaining() const { return bytes_.size() - pos_; }
    const std::string& where() const { return where_; }

    // Throws nitf:badField for field `field` whose bytes are `value`, with the reason.
    [[noreturn]] void raiseBadField(std::string_view field, uint64_t fieldOffset, std::string_view value,
                                    const std::string& reason) const;

private:
    void require(size_t length, std::string_view field) const;
    void note(std::string_view field, uint64_t offset, std::string_view raw);

    std::span<const uint8_t> bytes_;
    uint64_t base_;
    size_t pos_ = 0;
    std::string where_;
    std::string overrunId_;
    std::string overrunWhy_;
    FieldList* record_ = nullptr;
};

// Strict decimal parse used by FieldReader::number; exposed for the tests.
// Returns false for anything but optional spaces around one run of digits.
bool parseDecimalField(std::string_view text, uint64_t& value);

}  // namespace nitf
