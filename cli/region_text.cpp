// cli/region_text.cpp
//
// See region_text.h. Numbers are plain decimal digits: no sign, no spaces,
// no exponent, so "-1" or "1e3" is an error and never a surprise position.
// Relies on: cli/cli_error.h.
#include "cli/region_text.h"

#include <string>
#include <vector>

#include "cli/cli_error.h"

namespace velkor_cli {
namespace {

std::vector<std::string_view> splitColons(std::string_view text)
{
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

uint64_t parseDecimal(std::string_view digits, std::string_view option, std::string_view text, const char* part)
{
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            badAxis(option, text, std::string(part) + " '" + std::string(digits) + "' is not a whole number");
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            badAxis(option, text, std::string(part) + " '" + std::string(digits) + "' is too large");
        value = value * 10 + digit;
    }
    return value;
}

// Empty (the default) and "end" (the last position) are both allowed.
std::optional<uint64_t> parsePosition(std::string_view part, std::optional<uint64_t> ifEmpty, std::string_view option,
                                      std::string_view text, const char* name)
{
    if (part.empty()) return ifEmpty;
    if (part == "end") return std::nullopt;
    return parseDecimal(part, option, text, name);
}

}  // namespace

AxisText parseAxisText(std::string_view text, std::string_view option)
{
    const std::vector<std::string_view> parts = splitColons(text);
    if (parts.size() > 3) badAxis(option, text, "expected FIRST[:LAST[:STEP]], with at most two ':'");
    AxisText axis;
    axis.first = parsePosition(parts[0], 0, option, text, "FIRST");
    if (parts.size() >= 2) axis.last = parsePosition(parts[1], std::nullopt, option, text, "LAST");
    if (parts.size() == 3 && !parts[2].empty()) {
        axis.step = parseDecimal(parts[2], option, text, "STEP");
        if (axis.step == 0) badAxis(option, text, "STEP must be at least 1");
    }
    return axis;
}

AxisRange resolveAxis(const AxisText& axis, uint32_t size, std::string_view option)
{
    const std::string name(option);
    if (size == 0) throw UsageError(name + ": the image has no positions along this axis");
    const uint64_t lastIndex = size - 1;
    const uint64_t first = axis.first.value_or(lastIndex);
    const uint64_t last = axis.last.value_or(lastIndex);
    const auto range = " (the image has " + std::to_string(size) + ", numbered 0 to " + std::to_string(lastIndex) + ")";
    if (first > lastIndex) throw UsageError(name + ": FIRST " + std::to_string(first) + " is past the end" + range);
    if (last > lastIndex) throw UsageError(name + ": LAST " + std::to_string(last) + " is past the end" + range);
    if (first > last)
        throw UsageError(name + ": FIRST " + std::to_string(first) + " comes after LAST " + std::to_string(last));
    const uint64_t taken = (last - first) / axis.step;  // steps after the first position
    AxisRange r;
    r.start = static_cast<uint32_t>(first);
    r.incr = taken == 0 ? 1 : static_cast<uint32_t>(axis.step);  // step <= last - first < 2^32 here
    r.stop = static_cast<uint32_t>(first + taken * r.incr);
    return r;
}

}  // namespace velkor_cli
