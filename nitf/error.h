// nitf/error.h
//
// The one exception type of the header reader and the writer. Every error
// carries a stable identifier ("nitf:truncatedHeader") that front ends print
// and tests match, and a message that names the field and the offending value.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/identified_error.h"

namespace nitf {

class Error : public velkor::IdentifiedError {
public:
    using IdentifiedError::IdentifiedError;
};

// Header bytes may be binary garbage: quote them with every byte outside
// printable ASCII shown as \xNN, so a message is always one clean line.
std::string quoteBytes(std::string_view bytes);

// A whole message made safe for a terminal or a log: bytes outside
// printable ASCII as \xNN, the rest (quotes and backslashes too) as they
// are, so text already quoted by quoteBytes passes unchanged.
std::string printableBytes(std::string_view text);

}  // namespace nitf
