// nitf/error.cpp
//
// Quoting of raw header bytes for error messages.
// Relies on: nitf/error.h.
#include "nitf/error.h"

namespace nitf {

std::string quoteBytes(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out += "'";
    return out;
}

}  // namespace nitf
