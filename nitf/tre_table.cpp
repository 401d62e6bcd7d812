// nitf/tre_table.cpp
//
// See tre_table.h. The table text is parsed once, on first use; a malformed
// table is a build fault, found by the unit tests, never by a user's file.
#include "nitf/tre_table.h"

#include <cctype>
#include <stdexcept>

namespace nitf {

extern const char kTreDefinitionText[];

namespace {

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

bool isNumber(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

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

void measure(TreDefinition& d, const std::vector<TreItem>& items)
{
    for (const TreItem& item : items) {
        if (item.kind != TreItem::Kind::Field || item.rest || !item.widthFrom.empty()) d.fixedLength = false;
        else d.length += item.width;
    }
}

}  // namespace

std::vector<TreDefinition> parseTreTable(std::string_view text)
{
    std::vector<TreDefinition> out;
    std::vector<std::vector<TreItem>*> open;  // the innermost body last
    size_t lineNumber = 0;
    auto fail = [&](const std::string& why) {
        throw std::invalid_argument("TRE table line " + std::to_string(lineNumber) + ": " + why);
    };
    size_t at = 0;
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
            out.push_back({std::string(t[1]), {}, true, 0});
            open = {&out.back().items};
            continue;
        }
        if (open.empty()) fail("a field before the first TRE line");
        if (t[0] == "END") {
            if (t.size() != 1 || open.size() < 2) fail("END without a group");
            open.pop_back();
            continue;
        }
        TreItem item;
        if (t[0] == "REFUSE") {
            if (t.size() < 2) fail("REFUSE takes the words of the problem");
            item.kind = TreItem::Kind::Refusal;
            item.name = std::string(line.substr(line.find("REFUSE") + 7));
            while (!item.name.empty() && std::isspace(static_cast<unsigned char>(item.name.back())))
                item.name.pop_back();
        } else if (t[0] == "LOOP") {
            if (t.size() != 3) fail("LOOP takes a name and a count");
            item.kind = TreItem::Kind::Loop;
            item.name = t[1];
            item.count = t[2];
        } else if (t[0] == "IF") {
            if (t.size() != 4 || (t[2] != "=" && t[2] != "!=")) fail("IF takes FIELD = A|B or FIELD != A|B");
            item.kind = TreItem::Kind::Condition;
            item.subject = t[1];
            item.negated = t[2] == "!=";
            item.values = alternatives(t[3]);
        } else {
            if (t.size() != 2) fail("a field takes a name and a width");
            item.name = t[0] == "-" ? std::string() : std::string(t[0]);
            item.rest = t[1] == "*";
            if (isNumber(t[1])) {
                item.width = std::stoul(std::string(t[1]));
                if (item.width == 0) fail("a field of width 0");
            } else if (!item.rest) {
                item.widthFrom = t[1];
            }
        }
        std::vector<TreItem>& body = *open.back();
        body.push_back(std::move(item));
        const TreItem::Kind kind = body.back().kind;
        if (kind == TreItem::Kind::Loop || kind == TreItem::Kind::Condition) open.push_back(&body.back().items);
    }
    if (open.size() > 1) fail("a group is not closed");
    for (TreDefinition& d : out) measure(d, d.items);
    return out;
}

const std::vector<TreDefinition>& treDefinitions()
{
    static const std::vector<TreDefinition> kDefinitions = parseTreTable(kTreDefinitionText);
    return kDefinitions;
}

const TreDefinition* findTreDefinition(std::string_view tag)
{
    for (const TreDefinition& d : treDefinitions())
        if (d.tag == tag) return &d;
    return nullptr;
}

}  // namespace nitf
