// describe/record_json.cpp
//
// See record_json.h. Doubles are formatted by nlohmann-json itself, so the
// shortest round-trip form and null for a non-finite value stay as before.
// A reader would get wrong: the text goes to the stream in 64 KiB blocks,
// so a stream's error shows once a block is written, not at the value.
#include "describe/record_json.h"

#include <algorithm>
#include <string>

namespace velkor_embed {
namespace {

// Text collected in one buffer and handed to the stream in blocks: a
// stream synchronised with stdio (std::cout) costs a call per insertion.
class BufferedText {
public:
    explicit BufferedText(std::ostream& out) : out_(out) { text_.reserve(kBlock + 256); }
    ~BufferedText() { flush(); }
    BufferedText(const BufferedText&) = delete;
    BufferedText& operator=(const BufferedText&) = delete;

    void put(std::string_view piece)
    {
        text_.append(piece);
        if (text_.size() >= kBlock) flush();
    }
    void put(char c)
    {
        text_ += c;
        if (text_.size() >= kBlock) flush();
    }
    void indent(int spaces) { text_.append(static_cast<size_t>(std::max(spaces, 0)), ' '); }
    std::string& text() { return text_; }
    void flush()
    {
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::ostream& out_;
    std::string text_;
};

void putString(BufferedText& out, std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80) {  // UTF-8 checked and bad bytes replaced as before
            out.put(nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            return;
        }
    static const char kHex[] = "0123456789abcdef";
    std::string& escaped = out.text();
    escaped += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        case '\b': escaped += "\\b"; break;
        case '\f': escaped += "\\f"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (c < 0x20) {
                escaped += "\\u00";
                escaped += kHex[c >> 4];
                escaped += kHex[c & 15];
            } else {
                escaped += static_cast<char>(c);
            }
        }
    }
    out.put('"');
}

void putValue(BufferedText& out, const RecordView& value, int indent, int depth);

// A value that is no array or object.
void putScalar(BufferedText& out, const RecordView& value)
{
    switch (value.kind()) {
    case ValueKind::Null: return out.put("null");
    case ValueKind::Bool: return out.put(value.boolean() ? "true" : "false");
    case ValueKind::Integer: return out.put(std::to_string(value.integer()));
    case ValueKind::Unsigned: return out.put(std::to_string(value.unsignedInteger()));
    case ValueKind::Double: return out.put(nlohmann::json(value.number()).dump());
    case ValueKind::String: return putString(out, value.text());
    case ValueKind::Array:
    case ValueKind::Object: return;
    }
}

// An array or object, one item a line.
void putContainer(BufferedText& out, const RecordView& value, int indent, int depth)
{
    const bool object = value.isObject();
    if (value.empty()) return out.put(object ? "{}" : "[]");
    out.put(object ? "{\n" : "[\n");
    bool first = true;
    for (const RecordView item : value) {
        if (!first) out.put(",\n");
        first = false;
        out.indent(indent * (depth + 1));
        if (object) {
            putString(out, item.key());
            out.put(": ");
        }
        putValue(out, item, indent, depth + 1);
    }
    out.put('\n');
    out.indent(indent * depth);
    out.put(object ? '}' : ']');
}

void putValue(BufferedText& out, const RecordView& value, int indent, int depth)
{
    if (value.kind() == ValueKind::Array || value.kind() == ValueKind::Object)
        return putContainer(out, value, indent, depth);
    putScalar(out, value);
}

}  // namespace

void writeJsonString(std::ostream& out, std::string_view text)
{
    BufferedText buffered(out);
    putString(buffered, text);
}

void writeJson(std::ostream& out, const RecordView& value, int indent, int depth)
{
    BufferedText buffered(out);
    putValue(buffered, value, indent, depth);
}

nlohmann::ordered_json toOrderedJson(const RecordView& value)
{
    switch (value.kind()) {
    case ValueKind::Null: return nullptr;
    case ValueKind::Bool: return value.boolean();
    case ValueKind::Integer: return value.integer();
    case ValueKind::Unsigned: return value.unsignedInteger();
    case ValueKind::Double: return value.number();
    case ValueKind::String: return std::string(value.text());
    case ValueKind::Array: {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const RecordView item : value) out.push_back(toOrderedJson(item));
        return out;
    }
    case ValueKind::Object: {
        // Built as a list of members and handed over whole: no per-key lookup.
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
        for (const RecordView item : value) members.emplace_back(std::string(item.key()), toOrderedJson(item));
        return out;
    }
    }
    return nullptr;
}

}  // namespace velkor_embed
