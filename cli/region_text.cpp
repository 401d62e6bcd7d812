// cli/region_text.cpp
//
// See region_text.h. Numbers are decimal digits with an optional leading
// '-': no '+', no spaces, no exponent, so "1e3" is an error and never a
// surprise position.
#include "cli/region_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/cli_error.h"

namespace velkor_cli {
namespace {

// Turns the text of --rows or --cols into the positions to read, in two steps that can run at
// different times. parseAxisText needs no image, so a malformed text can be refused early;
// resolveAxis later places the result on an axis of known size, counting negative positions from
// the end. Both report errors as UsageError under the option's name.
std::vector<std::string_view> splitColons(std::string_view text)
{
    // There is at least one part, and empty parts are kept, so their place tells START, STOP and
    // STEP apart: "::2" gives "", "" and "2". The parts point into text and hold no copy.
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (colon == std::string_view::npos) return parts;
        from = colon + 1;
    }
}

[[noreturn]] void badAxis(std::string_view option, std::string_view text, const std::string& why)
{
    throw UsageError(std::string(option) + " '" + std::string(text) + "': " + why);
}

// A whole number, held at the ends of the 64-bit range beyond them.
int64_t parseInteger(std::string_view part, std::string_view option, std::string_view text, const char* name)
{
    const bool negative = !part.empty() && part[0] == '-';
    const std::string_view digits = negative ? part.substr(1) : part;
    // A lone "-" ends here as well; without this test it would read as 0.
    if (digits.empty()) badAxis(option, text, std::string(name) + " '" + std::string(part) + "' is not a whole number");
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            badAxis(option, text, std::string(name) + " '" + std::string(part) + "' is not a whole number");
        value = std::min<uint64_t>(uint64_t(INT64_MAX), value * 10 + static_cast<uint64_t>(c - '0'));
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

std::optional<int64_t> parsePart(std::string_view part, std::string_view option, std::string_view text,
                                 const char* name)
{
    if (part.empty()) return std::nullopt;
    return parseInteger(part, option, text, name);
}

// One end of a slice as slice.indices places it for a positive step.
int64_t clampPosition(std::optional<int64_t> position, int64_t ifEmpty, int64_t size)
{
    // A missing end takes the caller's default, 0 for START and the size for STOP. On 10
    // positions, -3 becomes 7, -20 becomes 0 and 15 becomes 10.
    if (!position) return ifEmpty;
    int64_t p = *position;
    if (p < 0) p = std::max<int64_t>(0, p + size);
    return std::min(p, size);
}

}  // namespace

AxisText parseAxisText(std::string_view text, std::string_view option)
{
    const std::vector<std::string_view> parts = splitColons(text);
    if (parts.size() > 3) badAxis(option, text, "expected START:STOP:STEP or one position N, with at most two ':'");
    AxisText axis;
    if (parts.size() == 1) {
        if (parts[0].empty()) return axis;  // the whole axis
        axis.single = true;
        axis.start = parseInteger(parts[0], option, text, "N");
        axis.singleText = std::string(parts[0]);
        return axis;
    }
    axis.start = parsePart(parts[0], option, text, "START");
    axis.stop = parsePart(parts[1], option, text, "STOP");
    // An empty STEP, as in "2:8:", keeps the default of 1.
    if (parts.size() == 3 && !parts[2].empty()) {
        const int64_t step = parseInteger(parts[2], option, text, "STEP");
        if (step < 1) badAxis(option, text, "STEP must be at least 1, not " + std::string(parts[2]));
        axis.step = static_cast<uint64_t>(step);
    }
    return axis;
}

std::optional<AxisRange> resolveAxis(const AxisText& axis, uint32_t size, std::string_view option)
{
    const int64_t length = size;
    if (axis.single) {
        // A single position is refused when outside the image, where a slice end is clamped: on
        // 100 positions -1 is 99, but 100 and -101 are errors.
        const int64_t wanted = *axis.start;
        const int64_t position = wanted < 0 ? wanted + length : wanted;
        const std::string given = axis.singleText.empty() ? std::to_string(wanted) : axis.singleText;
        if (position < 0 || position >= length)
            throw UsageError(std::string(option) + ": position " + given + " is outside the image, which has " +
                             std::to_string(size) + " (0 to " + std::to_string(length - 1) + ", or -" +
                             std::to_string(length) + " to -1)");
        return AxisRange{static_cast<uint32_t>(position), 1, static_cast<uint32_t>(position)};
    }
    const int64_t start = clampPosition(axis.start, 0, length);
    const int64_t stop = clampPosition(axis.stop, length, length);
    if (stop <= start) return std::nullopt;
    // Turns the exclusive STOP into the last position taken. For "0:10:3" on 10 positions taken is
    // 9 / 3 = 3, so stop is 0 + 3 * 3 = 9. For "2:4:5" it is 0, and incr becomes 1 so that a STEP
    // too large for 32 bits is not cast down.
    const uint64_t taken = (static_cast<uint64_t>(stop - start) - 1) / axis.step;  // steps after the first position
    AxisRange r;
    r.start = static_cast<uint32_t>(start);
    r.incr = taken == 0 ? 1 : static_cast<uint32_t>(axis.step);  // step < stop - start <= 2^32 here
    r.stop = static_cast<uint32_t>(start + taken * r.incr);
    return r;
}

}  // namespace velkor_cli
