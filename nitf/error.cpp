// nitf/error.cpp
//
// Quoting of raw bytes for error messages.
#include "nitf/error.h"

namespace nitf {
namespace {

// Appends `bytes`, each byte outside printable ASCII (and, when asked,
// each quote and backslash) as \xNN.
void appendEscaped(std::string& out, std::string_view bytes, bool escapeQuoting)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && !(escapeQuoting && (c == '\'' || c == '\\'))) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

}  // namespace

std::string quoteBytes(std::string_view bytes)
{
    std::string out = "'";
    appendEscaped(out, bytes, true);
    out += "'";
    return out;
}

std::string printableBytes(std::string_view text)
{
    std::string out;
    appendEscaped(out, text, false);
    return out;
}

}  // namespace nitf
