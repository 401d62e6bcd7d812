// nitf/field_writer.h
//
// Appends fixed-width header fields to a byte string: numbers right-justified
// with leading zeros, text left-justified with spaces. A value too wide for
// its field raises nitf:writeField rather than being cut, so the writer can
// never emit a header whose lengths disagree with its fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nitf::detail {

class FieldWriter {
public:
    void number(uint64_t value, size_t width, std::string_view field);
    void text(std::string_view value, size_t width, std::string_view field);
    void letter(char value) { out_ += value; }
    void raw(std::string_view bytes) { out_ += bytes; }
    void binary(uint64_t value, size_t width);
    // A TRE area: length (size + 3, or 0 when empty), overflow "000", TREs.
    void treArea(std::string_view tres, size_t lengthWidth, std::string_view field);

    size_t size() const { return out_.size(); }
    const std::string& bytes() const { return out_; }
    std::string& bytes() { return out_; }

private:
    std::string out_;
};

}  // namespace nitf::detail
