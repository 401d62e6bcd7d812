// describe/record_json.cpp
//
// See record_json.h. Doubles are formatted by nlohmann-json itself, so the
// shortest round-trip form and null for a non-finite value stay as before.
#include "describe/record_json.h"

#include <string>

namespace velkor_embed {
namespace {

void writeIndent(std::ostream& out, int spaces)
{
    static const std::string kSpaces(64, ' ');
    for (; spaces > 0; spaces -= 64) out.write(kSpaces.data(), std::min(spaces, 64));
}

}  // namespace

void writeJsonString(std::ostream& out, std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80) {  // UTF-8 checked and bad bytes replaced as before
            out << nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        }
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + 2);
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
    escaped += '"';
    out << escaped;
}

void writeJson(std::ostream& out, const RecordView& value, int indent, int depth)
{
    switch (value.kind()) {
    case ValueKind::Null: out << "null"; return;
    case ValueKind::Bool: out << (value.boolean() ? "true" : "false"); return;
    case ValueKind::Integer: out << value.integer(); return;
    case ValueKind::Unsigned: out << value.unsignedInteger(); return;
    case ValueKind::Double: out << nlohmann::json(value.number()).dump(); return;
    case ValueKind::String: writeJsonString(out, value.text()); return;
    case ValueKind::Array:
    case ValueKind::Object: break;
    }
    const bool object = value.isObject();
    if (value.empty()) {
        out << (object ? "{}" : "[]");
        return;
    }
    out << (object ? "{\n" : "[\n");
    bool first = true;
    for (const RecordView item : value) {
        if (!first) out << ",\n";
        first = false;
        writeIndent(out, indent * (depth + 1));
        if (object) {
            writeJsonString(out, item.key());
            out << ": ";
        }
        writeJson(out, item, indent, depth + 1);
    }
    out << '\n';
    writeIndent(out, indent * depth);
    out << (object ? '}' : ']');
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
