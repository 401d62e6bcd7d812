// nitf/tre_table.cpp
//
// See tre_table.h. The table text is parsed once, on first use; a malformed
// table is a build fault, found by the unit tests, never by a user's file.
#include "nitf/tre_table.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>

namespace nitf {

// Declared extern because a const array at namespace scope would otherwise be local to this source
// file. It reaches the parser as a string_view, so its length is found from its terminating NUL.
extern const char kTreDefinitionText[];

namespace {

// The tokens are views into `line`, so they are usable only as long as the text behind it. Blanks
// separate tokens, so an expression or a list of alternatives has to be written without any.
std::vector<std::string_view> tokensOf(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        const size_t start = at;
        while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

// The empty check matters to callers: a WIDTHS pair with nothing after its '=' is refused here,
// before std::stoul could throw on it.
bool isNumber(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Splits at each '|' and keeps empty pieces. Two quote marks stand for the empty value, so A|""
// yields "A" and "", the second matching a field that is all spaces once the decoder has trimmed
// it.
std::vector<std::string> alternatives(std::string_view list)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t bar = list.find('|', start);
        std::string value(list.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        out.push_back(value == "\"\"" ? std::string() : value);
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

// Names are fields, or LOOP[OUTER].FIELD: a field of another group's instance.
bool isNameCharacter(char c)
{
    // Brackets and the point belong to a name so that LOOP[OUTER].FIELD reaches the lookup as one
    // word. A hyphen does not: it always reads as subtraction.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '[' || c == ']' || c == '.';
}

// Recursive descent over sum := term (('+'|'-') term)*, term := factor
// (('*'|'/') factor)*, factor := number | name | '(' sum ')'.
class Expression {
public:
    Expression(std::string_view text, const TreLookup& lookup, std::string& why)
        : text_(text), lookup_(lookup), why_(why)
    {
    }

    // Text left over after a complete sum, such as the ')' of "2+3)" or a blank, makes the
    // expression malformed. On failure `out` may hold a partial result, so callers must not use
    // it.
    bool evaluate(uint64_t& out)
    {
        if (!sum_(out)) return false;
        if (at_ != text_.size()) return malformed_();
        return true;
    }

private:
    // Results of + and * and literal numbers saturate here instead of wrapping round to a small
    // value. A count or width this large still exceeds what a five-digit CEL can cover, so the
    // decoder refuses it.
    static constexpr uint64_t kCap = uint64_t(1) << 40;

    bool malformed_()
    {
        why_ = "malformed expression " + std::string(text_) + " (a table fault)";
        return false;
    }

    // Works from left to right on unsigned values, so each intermediate result must stay at or
    // above zero: "2-3+4" fails at its first step although the total would be 3.
    bool sum_(uint64_t& out)
    {
        if (!term_(out)) return false;
        while (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
            const char op = text_[at_++];
            uint64_t right = 0;
            if (!term_(right)) return false;
            if (op == '+') {
                out = std::min(kCap, out + right);
            } else if (right > out) {
                why_ = std::string(text_) + " below zero";
                return false;
            } else {
                out -= right;
            }
        }
        return true;
    }

    // Division truncates at the point where it stands, so order matters: with N = 10, (N+7)/8 is
    // 17/8 = 2, the whole bytes that hold 10 bits.
    bool term_(uint64_t& out)
    {
        if (!factor_(out)) return false;
        while (at_ < text_.size() && (text_[at_] == '*' || text_[at_] == '/')) {
            const char op = text_[at_++];
            uint64_t right = 0;
            if (!factor_(right)) return false;
            if (op == '*') {
                // Dividing the cap first tests for overflow without performing the multiplication;
                // the zero test keeps that division valid.
                out = (right != 0 && out > kCap / right) ? kCap : out * right;
            } else if (right == 0) {
                why_ = std::string(text_) + " divides by zero";
                return false;
            } else {
                out /= right;
            }
        }
        return true;
    }

    bool factor_(uint64_t& out)
    {
        if (at_ < text_.size() && text_[at_] == '(') {
            ++at_;
            if (!sum_(out)) return false;
            if (at_ >= text_.size() || text_[at_] != ')') return malformed_();
            ++at_;
            return true;
        }
        const size_t start = at_;
        while (at_ < text_.size() && isNameCharacter(text_[at_])) ++at_;
        if (at_ == start) return malformed_();
        const std::string_view word = text_.substr(start, at_ - start);
        if (isNumber(word)) {
            out = 0;
            for (char c : word) out = std::min(kCap, out * 10 + uint64_t(c - '0'));
            return true;
        }
        // A word with any character other than a digit is a name, even "2A". The lookup sets
        // `why_` itself when it fails, which lets the decoder tell its own messages from those of
        // the arithmetic.
        return lookup_(std::string(word), out, why_);
    }

    std::string_view text_;
    const TreLookup& lookup_;
    std::string& why_;
    size_t at_ = 0;
};

// A field's width and encoding: "12" (text), "4 u" / "4 f" (binary),
// "*", or an expression.
bool parseWidth(std::string_view width, std::string_view encoding, TreItem& item, std::string& why)
{
    if (encoding == "u") item.encoding = TreItem::Encoding::Unsigned;
    else if (encoding == "f") item.encoding = TreItem::Encoding::Float;
    else if (!encoding.empty()) return why = "an encoding other than u or f", false;
    item.rest = width == "*";
    if (width.substr(0, 3) == "by:") {
        item.widthBy = width.substr(3);
        if (item.widthBy.empty() || !encoding.empty()) return why = "by: takes a field name and no encoding", false;
        return true;
    }
    // A literal width is settled here; any other text except "*" is kept as an expression and
    // evaluated for each TRE against the fields read so far.
    if (isNumber(width)) {
        item.width = std::stoul(std::string(width));
        if (item.width == 0) return why = "a field of width 0", false;
    } else if (!item.rest) {
        item.widthFrom = width;
        std::string unused;
        uint64_t value = 0;
        const TreLookup any = [](const std::string&, uint64_t& v, std::string&) { return v = 1, true; };
        if (!evaluateTreExpression(width, any, value, unused) && unused.find("malformed") != std::string::npos)
            return why = "a malformed width " + std::string(width), false;
    }
    // An expression leaves item.width at 0, so an unsigned field with a computed width passes here
    // and the decoder checks its 8-byte limit. The float test below refuses it, since a float
    // needs a literal 4 or 8.
    if (item.encoding == TreItem::Encoding::Unsigned && (item.rest || item.width > 8))
        return why = "a binary unsigned field of other than 1 to 8 bytes", false;
    if (item.encoding == TreItem::Encoding::Float && item.width != 4 && item.width != 8)
        return why = "a binary float field of other than 4 or 8 bytes", false;
    return true;
}

// Sums the top-level widths only. One loop, condition, refusal or computed width clears
// fixedLength, after which the decoder ignores `length` and walks the items; a REFUSE line thus
// gets to report its own words instead of a length mismatch.
void measure(TreDefinition& d, const std::vector<TreItem>& items)
{
    for (const TreItem& item : items) {
        if (item.kind != TreItem::Kind::Field || item.rest || !item.widthFrom.empty() || !item.widthBy.empty())
            d.fixedLength = false;
        else d.length += item.width;
    }
}

}  // namespace

bool evaluateTreExpression(std::string_view expression, const TreLookup& lookup, uint64_t& value, std::string& why)
{
    Expression e(expression, lookup, why);
    return e.evaluate(value);
}

// Lists names in order of appearance, repeats included, without checking syntax: "(NX*2+NY)/8"
// gives NX and NY.
std::vector<std::string> treExpressionNames(std::string_view expression)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < expression.size()) {
        const size_t start = at;
        while (at < expression.size() && isNameCharacter(expression[at])) ++at;
        if (at == start) {
            ++at;
            continue;
        }
        const std::string_view word = expression.substr(start, at - start);
        if (!isNumber(word)) out.emplace_back(word);
    }
    return out;
}

namespace {

// Throws the table's error for the line being parsed.
using LineFailure = std::function<void(const std::string& why)>;

// WIDTHS KEY=WIDTH ...: the widths a by-key field takes.
void addWidths(const std::vector<std::string_view>& t, TreDefinition& definition, const LineFailure& fail)
{
    if (t.size() < 2) fail("WIDTHS takes KEY=WIDTH pairs");
    for (size_t k = 1; k < t.size(); ++k) {
        const size_t equals = t[k].find('=');
        const std::string_view width = equals == std::string_view::npos ? "" : t[k].substr(equals + 1);
        // Without an '=' the width is empty and fails isNumber, so the substr below never sees a
        // missing position.
        if (equals == 0 || !isNumber(width) || std::stoul(std::string(width)) == 0)
            fail("WIDTHS takes KEY=WIDTH pairs, not " + std::string(t[k]));
        definition.widths.emplace_back(std::string(t[k].substr(0, equals)), std::stoul(std::string(width)));
    }
}

// REFUSE WORDS...: a part velkor does not decode, its problem the words.
TreItem refusalItem(std::string_view line, const std::vector<std::string_view>& t, const LineFailure& fail)
{
    if (t.size() < 2) fail("REFUSE takes the words of the problem");
    TreItem item;
    item.kind = TreItem::Kind::Refusal;
    // Taken from the whole line, not the tokens, to keep the spacing between words. The 7 skips
    // the keyword and one separator; the size check above ensures there is text beyond it.
    item.name = std::string(line.substr(line.find("REFUSE") + 7));
    while (!item.name.empty() && std::isspace(static_cast<unsigned char>(item.name.back()))) item.name.pop_back();
    return item;
}

// LOOP NAME COUNT: a repeated group, its count an expression of earlier fields.
TreItem loopItem(const std::vector<std::string_view>& t, const LineFailure& fail)
{
    if (t.size() != 3) fail("LOOP takes a name and a count");
    TreItem item;
    item.kind = TreItem::Kind::Loop;
    item.name = t[1];
    item.count = t[2];
    std::string why;
    uint64_t value = 0;
    const TreLookup any = [](const std::string&, uint64_t& v, std::string&) { return v = 1, true; };
    if (!evaluateTreExpression(item.count, any, value, why) && why.find("malformed") != std::string::npos)
        fail("a malformed count " + item.count);
    return item;
}

// IF FIELD = A|B, IF FIELD != A|B, IF FIELD & HEXBITS: a conditional group.
TreItem conditionItem(const std::vector<std::string_view>& t, const LineFailure& fail)
{
    if (t.size() != 4 || (t[2] != "=" && t[2] != "!=" && t[2] != "&"))
        fail("IF takes FIELD = A|B, FIELD != A|B or FIELD & HEXBITS");
    TreItem item;
    item.kind = TreItem::Kind::Condition;
    item.subject = t[1];
    // With '&' the value list stays empty and the mask is nonzero; with '=' and '!=' the mask
    // stays 0. The decoder chooses its test by that.
    item.negated = t[2] == "!=";
    if (t[2] != "&") {
        item.values = alternatives(t[3]);
        return item;
    }
    const std::string bits(t[3]);
    size_t used = 0;
    try {
        // The mask is hexadecimal while the field it tests is decimal text: "& 10" is bit value
        // 16, so a field of 00016 matches and 00010 does not. `used` exposes trailing characters,
        // as in "1G".
        item.mask = std::stoull(bits, &used, 16);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != bits.size() || item.mask == 0) fail("IF FIELD & takes hexadecimal bits, not " + bits);
    return item;
}

// NAME WIDTH [u|f]: one field ("-" for a reserved one).
TreItem fieldItem(const std::vector<std::string_view>& t, const LineFailure& fail)
{
    if (t.size() != 2 && t.size() != 3) fail("a field takes a name, a width and maybe u or f");
    TreItem item;
    item.name = t[0] == "-" ? std::string() : std::string(t[0]);
    std::string why;
    if (!parseWidth(t[1], t.size() == 3 ? t[2] : std::string_view(), item, why)) fail(why);
    return item;
}

// The keywords are tested before fields, so no field can bear one of these names. Needs at least
// one token.
TreItem itemOf(std::string_view line, const std::vector<std::string_view>& t, const LineFailure& fail)
{
    if (t[0] == "REFUSE") return refusalItem(line, t, fail);
    if (t[0] == "LOOP") return loopItem(t, fail);
    if (t[0] == "IF") return conditionItem(t, fail);
    return fieldItem(t, fail);
}

}  // namespace

std::vector<TreDefinition> parseTreTable(std::string_view text)
{
    std::vector<TreDefinition> out;
    // Empty before the first TRE line, one entry at a definition's top level, one more per open
    // group. The pointers stay valid because only the innermost body grows, and no entry points
    // into its elements.
    std::vector<std::vector<TreItem>*> open;  // the innermost body last
    size_t lineNumber = 0;
    const LineFailure fail = [&](const std::string& why) {
        throw std::invalid_argument("TRE table line " + std::to_string(lineNumber) + ": " + why);
    };
    size_t at = 0;
    // "<=" gives a last line without a newline its turn; after a final newline it adds one empty
    // line, which is skipped.
    while (at <= text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const std::vector<std::string_view> t = tokensOf(line);
        if (t.empty()) continue;
        if (t[0] == "TRE") {
            if (t.size() != 2 || t[1].size() > 6) fail("TRE takes one tag of up to 6 characters");
            if (open.size() > 1) fail("a group is still open");
            out.push_back({std::string(t[1]), {}, true, 0, {}});
            // Replaces the old pointers, which the push_back above may have invalidated by moving
            // the definitions.
            open = {&out.back().items};
            continue;
        }
        if (open.empty()) fail("a field before the first TRE line");
        if (t[0] == "END") {
            if (t.size() != 1 || open.size() < 2) fail("END without a group");
            open.pop_back();
            continue;
        }
        if (t[0] == "WIDTHS") {
            addWidths(t, out.back(), fail);
            continue;
        }
        std::vector<TreItem>& body = *open.back();
        body.push_back(itemOf(line, t, fail));
        const TreItem::Kind kind = body.back().kind;
        if (kind == TreItem::Kind::Loop || kind == TreItem::Kind::Condition) open.push_back(&body.back().items);
    }
    if (open.size() > 1) fail("a group is not closed");
    // Measured last, when every body is complete.
    for (TreDefinition& d : out) measure(d, d.items);
    return out;
}

const std::vector<TreDefinition>& treDefinitions()
{
    // Initialised once, even with concurrent first calls. If parsing throws, the next call tries
    // again.
    static const std::vector<TreDefinition> kDefinitions = parseTreTable(kTreDefinitionText);
    return kDefinitions;
}

// Returns the first definition with the tag. The pointer stays valid while the program runs, as
// the list is not changed after it is built; nullptr makes the decoder leave the TRE raw without a
// problem.
const TreDefinition* findTreDefinition(std::string_view tag)
{
    for (const TreDefinition& d : treDefinitions())
        if (d.tag == tag) return &d;
    return nullptr;
}

}  // namespace nitf
