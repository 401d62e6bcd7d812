// cli/region_text.h
//
// The --rows and --cols arguments and the module's region record they
// become. The text is Python's slice: "START:STOP:STEP" with STOP exclusive,
// negative positions counted from the end, positions past either end
// clamped as slice.indices clamps them, any part empty, STEP at least 1; or
// one position "N" (negative from the end), which must lie inside the image
// and keeps the axis with length 1. Plain functions, so a fuzzer can call
// them directly.
// A reader would get wrong: the module's region is inclusive (stop is the
// last position taken) while the text's STOP is one past; resolveAxis does
// the conversion, and an empty selection has no module region at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "embed/inputs.h"

namespace velkor_cli {

// One axis as the user wrote it, before the image size is known. Numbers
// beyond the 64-bit range are held at its ends: they clamp the same.
struct AxisText {
    std::optional<int64_t> start, stop;  // empty: the default of a slice
    uint64_t step = 1;
    bool single = false;     // "N": one position, in `start`
    std::string singleText;  // "N" as written, for messages: `start` may be held at a 64-bit end
};

// Parses "START:STOP:STEP" (at most two ':') or "N". Throws UsageError
// naming `option` and the part that is wrong (not a whole number, a step of
// 0 or below, too many parts).
AxisText parseAxisText(std::string_view text, std::string_view option);

// The positions wanted along one axis, as the module's inclusive
// start/incr/stop (see embed/inputs.h).
using velkor_embed::AxisRange;

// Resolves an axis against an image dimension of `size` positions as
// Python's slice.indices does; empty when no position is selected. Throws
// UsageError for a single position outside the image.
std::optional<AxisRange> resolveAxis(const AxisText& axis, uint32_t size, std::string_view option);

// The number of positions of a resolved axis (0 when empty).
inline uint32_t positionCount(const std::optional<AxisRange>& axis) { return axis ? axis->count() : 0; }

// The module's second input: element 0 the rows, element 1 the columns.
using velkor_embed::regionInput;

}  // namespace velkor_cli
