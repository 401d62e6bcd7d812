// cli/region_text.h
//
// The --rows and --cols arguments, "FIRST[:LAST[:STEP]]", and the module's
// region record they become. FIRST and LAST are 0-based and inclusive;
// either may be empty (the first, or the last position), LAST may be "end";
// STEP defaults to 1. Plain functions, so a fuzzer can call them directly.
// Relies on: cli/cli_error.h, embed/inputs.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "embed/inputs.h"

namespace velkor_cli {

// One axis as the user wrote it, before the image size is known. An empty
// optional stands for the last position of the axis ("end").
struct AxisText {
    std::optional<uint64_t> first = 0;
    std::optional<uint64_t> last;
    uint64_t step = 1;
};

// Parses "FIRST[:LAST[:STEP]]". An omitted LAST is the same as an empty one
// (the last position), so "--rows 100" reads from row 100 to the end. Throws
// UsageError naming `option` and the part that is wrong (not a number, a
// step of 0, too many parts, ...).
AxisText parseAxisText(std::string_view text, std::string_view option);

// The positions wanted along one axis, as the module's inclusive
// start/incr/stop (see embed/inputs.h).
using velkor_embed::AxisRange;

// Resolves an axis against an image dimension of `size` positions. Throws
// UsageError when FIRST or LAST lies outside 0..size-1 or FIRST > LAST.
AxisRange resolveAxis(const AxisText& axis, uint32_t size, std::string_view option);

// The module's second input: element 0 the rows, element 1 the columns.
using velkor_embed::regionInput;

}  // namespace velkor_cli
