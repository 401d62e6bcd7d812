// nitf/metadata.cpp
//
// Display text of header bytes and the decoders of single fields: dates,
// ILOC and IMAG. Each decoder takes the raw bytes and never throws; a value
// it cannot make sense of comes back with decoded = false.
#include "nitf/metadata.h"

#include <charconv>
#include <cmath>

namespace nitf {

std::string displayText(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    // The loop variable is unsigned because a plain char may be signed: byte 0xE9 would then turn
    // negative and index kHex out of range, where here it becomes \xE9.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Trims before escaping and removes spaces only: a trailing NUL stays and shows as \x00, and a
// value of nothing but spaces becomes empty.
std::string trimmedDisplay(std::string_view bytes)
{
    while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
    return displayText(bytes);
}

// The pointer refers into `fields`, so it holds only while that list lives and is not changed.
const Field* findField(const FieldList& fields, std::string_view name)
{
    for (const Field& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

const char* segmentKindName(SegmentKind kind)
{
    switch (kind) {
    case SegmentKind::Graphic: return "graphic";
    case SegmentKind::Label: return "label";
    case SegmentKind::Text: return "text";
    case SegmentKind::Des: return "des";
    case SegmentKind::Res: return "res";
    }
    return "unknown";
}

namespace detail {

namespace {

// `text` is all digits; its value goes to `value`.
bool digitsValue(std::string_view text, int& value)
{
    // An empty text would pass the loop and read as 0. The callers pass two or four characters, so
    // the int cannot overflow.
    if (text.empty()) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDate(int year, int month, int day, int hour, int minute, int second)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    // The month is checked above, before it indexes the table. February gets its extra day here:
    // 29 days in 2024, but 28 in 1900.
    const int days = kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
    // A leap second (ss = 60) is a valid UTC time.
    return day <= days && hour <= 23 && minute <= 59 && second <= 60;
}

std::string two(int v) { return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; }

std::string isoDate(int year, int month, int day, int hour, int minute, int second)
{
    std::string y = std::to_string(year);
    y.insert(0, 4 - y.size(), '0');
    return y + "-" + two(month) + "-" + two(day) + "T" + two(hour) + ":" + two(minute) + ":" + two(second) + "Z";
}

// A signed integer: an optional '-' or '+', then digits; surrounding spaces allowed.
bool signedValue(std::string_view text, int64_t& value)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Eighteen digits stay below 10^18, so neither the sum nor its negation can overflow int64_t.
    // A lone sign leaves nothing and is refused.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace

namespace {

struct DateParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// NITF 2.1's CCYYMMDDhhmmss.
bool parseDate21(std::string_view raw, DateParts& d)
{
    return digitsValue(raw.substr(0, 4), d.year) && digitsValue(raw.substr(4, 2), d.month) &&
           digitsValue(raw.substr(6, 2), d.day) && digitsValue(raw.substr(8, 2), d.hour) &&
           digitsValue(raw.substr(10, 2), d.minute) && digitsValue(raw.substr(12, 2), d.second);
}

// NITF 2.0's DDhhmmssZMONYY, years 70..99 in the 1900s.
bool parseDate20(std::string_view raw, DateParts& d)
{
    static const std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    int yy = 0;
    // The positions are fixed: "09142530ZJUL98" is day 9, 14:25:30, JUL at 9 to 11 and year 98,
    // hence 1998.
    if (!digitsValue(raw.substr(0, 2), d.day) || !digitsValue(raw.substr(2, 2), d.hour) ||
        !digitsValue(raw.substr(4, 2), d.minute) || !digitsValue(raw.substr(6, 2), d.second) || raw[8] != 'Z' ||
        !digitsValue(raw.substr(12, 2), yy))
        return false;
    // An unknown month name leaves d.month at 0, which validDate then rejects.
    for (int m = 0; m < 12; ++m)
        if (raw.substr(9, 3) == kMonths[m]) d.month = m + 1;
    d.year = yy >= 70 ? 1900 + yy : 2000 + yy;
    return true;
}

}  // namespace

DateTime decodeDate(std::string_view raw, bool nitf20)
{
    DateTime out;
    out.raw = trimmedDisplay(raw);
    DateParts d;
    // The length test comes first because the parsers index fixed positions, and raw[8] would lie
    // outside a shorter text. On failure only `raw` is filled.
    if (raw.size() != 14 || !(nitf20 ? parseDate20(raw, d) : parseDate21(raw, d))) return out;
    if (!validDate(d.year, d.month, d.day, d.hour, d.minute, d.second)) return out;
    out.decoded = true;
    out.iso = isoDate(d.year, d.month, d.day, d.hour, d.minute, d.second);
    return out;
}

Location decodeLocation(std::string_view raw)
{
    Location out;
    out.raw = trimmedDisplay(raw);
    if (raw.size() != 10) return out;
    out.decoded = signedValue(raw.substr(0, 5), out.row) && signedValue(raw.substr(5, 5), out.column);
    // The row may have decoded before the column failed, so both are cleared: "-0012" followed by
    // "00x45" yields 0 and 0, not -12 and 0.
    if (!out.decoded) out.row = out.column = 0;
    return out;
}

Magnification decodeMagnification(std::string_view raw)
{
    Magnification out;
    out.raw = trimmedDisplay(raw);
    std::string_view text = raw;
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // "/4" padded with spaces gives 0.25, and "2.0 " gives 2.
    const bool reciprocal = !text.empty() && text.front() == '/';
    if (reciprocal) text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return out;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The number must use up the whole text: "1.5x" fails, and so does "1e3", since the fixed
    // format stops before the exponent. isfinite rejects the "inf" and "nan" that from_chars
    // accepts, and zero is refused before it can be a divisor.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) return out;
    out.value = reciprocal ? 1.0 / value : value;
    out.decoded = true;
    return out;
}

}  // namespace detail

}  // namespace nitf
