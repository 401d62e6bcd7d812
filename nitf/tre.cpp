// nitf/tre.cpp
//
// Lists the TREs of one TRE area (6-character tag, 5-digit length CEL, CEL
// bytes of data) and decodes those of the table (nitf/tre_table.h) into
// named fields and repeated groups. Reserved fields are left out of the
// named fields (the raw bytes keep them).
// A reader would get wrong: a known tag whose data does not fit its
// definition (short, long, a count that is no number or too large, groups
// of no bytes past kMostEmptyGroups) is listed raw with a problem, never
// decoded in part.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "nitf/error.h"
#include "nitf/field_reader.h"
#include "nitf/metadata.h"
#include "nitf/tre_table.h"

namespace nitf {

namespace {

constexpr size_t kTagLength = 6;
constexpr size_t kLengthDigits = 5;
// Groups of no bytes are real (BANDSB's bands when its mask has no band
// bits, ILLUMB's other sources without their angles), but bounded: more
// than this many would be work without data.
constexpr uint64_t kMostEmptyGroups = 256;
// ... and nested ones multiply (ILLUMB's sets x bands x other sources with
// no mask bits), so a TRE holds at most this many in all.
constexpr uint64_t kMostEmptyGroupsInAll = 65536;

// One byte outside 0x20 to 0x7E switches the whole data to hex, so the bytes 41 0A become 410A.
// rawIsText tells the two forms apart, which the string alone could not. Empty data counts as
// text.
void setRaw(Tre& tre, std::string_view data)
{
    bool printable = true;
    for (unsigned char c : data)
        if (c < 0x20 || c > 0x7E) printable = false;
    tre.rawIsText = printable;
    if (printable) {
        tre.raw = std::string(data);
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    tre.raw.reserve(data.size() * 2);
    // The unsigned type matters: with a signed char, a byte above 0x7F would give a negative index
    // into kHex.
    for (unsigned char c : data) {
        tre.raw += kHex[c >> 4];
        tre.raw += kHex[c & 15];
    }
}

const std::string* fieldOf(const std::vector<NamedValue>& fields, const std::string& name)
{
    for (auto v = fields.rbegin(); v != fields.rend(); ++v)
        if (v->name == name) return &v->value;
    return nullptr;
}

// One group being read, inside its enclosing ones; `loop` and `index` say
// which instance of which repeated group it is (none at the top).
struct Scope {
    const TreGroup& group;
    const Scope* parent;
    const std::string* loop = nullptr;
    size_t index = 0;

    // The value of `name` in the innermost group that has it.
    const std::string* find(const std::string& name) const
    {
        if (const std::string* v = fieldOf(group.fields, name)) return v;
        return parent ? parent->find(name) : nullptr;
    }
    // A finished repeated group of this group or an enclosing one.
    const TreLoop* findLoop(const std::string& name) const
    {
        for (const TreLoop& l : group.loops)
            if (l.name == name) return &l;
        return parent ? parent->findLoop(name) : nullptr;
    }
    // The instance number of the enclosing repeated group `name`.
    const size_t* indexIn(const std::string& name) const
    {
        if (loop && *loop == name) return &index;
        return parent ? parent->indexIn(name) : nullptr;
    }
};

std::string trimmedBoth(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// Walks one definition over the data; the first misfit stops it with a
// problem and the caller keeps none of the fields.
class Decoder {
public:
    Decoder(const TreDefinition& definition, std::string_view data)
        : definition_(definition), tag_(definition.tag), data_(data)
    {
    }

    bool run(const std::vector<TreItem>& items, TreGroup& out)
    {
        if (!items_(items, out, nullptr, nullptr, 0)) return false;
        if (at_ != data_.size())
            return fail(std::to_string(data_.size() - at_) +
                        " bytes past its last field (CEL = " + std::to_string(data_.size()) + ")");
        return true;
    }
    const std::string& problem() const { return problem_; }

private:
    bool fail(const std::string& why)
    {
        problem_ = tag_ + " has " + why + ": not decoded";
        return false;
    }

    bool items_(const std::vector<TreItem>& items, TreGroup& out, const Scope* parent, const std::string* loop,
                size_t index)
    {
        for (const TreItem& item : items) {
            const Scope scope{out, parent, loop, index};
            switch (item.kind) {
            case TreItem::Kind::Field:
                if (!field_(item, out, scope)) return false;
                break;
            case TreItem::Kind::Condition:
                if (!condition_(item, out, scope)) return false;
                break;
            case TreItem::Kind::Loop:
                if (!loop_(item, out, scope)) return false;
                break;
            case TreItem::Kind::Refusal: return fail(item.name);
            }
        }
        return true;
    }

    bool field_(const TreItem& item, TreGroup& out, const Scope& scope)
    {
        const size_t left = data_.size() - at_;
        uint64_t width = item.rest ? left : item.width;
        if (!item.widthFrom.empty() && !product_(item.widthFrom, scope, item.name + "'s width", width)) return false;
        if (!item.widthBy.empty() && !widthBy_(item, scope, width)) return false;
        if (width > left)
            return fail("CEL = " + std::to_string(data_.size()) + ", too short for " +
                        (item.name.empty() ? std::string("a reserved field") : item.name) + " (" +
                        std::to_string(width) + " bytes at byte " + std::to_string(at_) + ")");
        const std::string_view bytes = data_.substr(at_, width);
        if (item.encoding == TreItem::Encoding::Unsigned && width > 8)
            return fail(item.name + " of " + std::to_string(width) + " bytes, more than a binary number holds");
        if (!item.name.empty()) out.fields.push_back({item.name, valueText(item.encoding, bytes)});
        at_ += width;
        return true;
    }

    // Text as display text; a binary number as decimal text, a float as
    // GDAL shows it (six decimals).
    static std::string valueText(TreItem::Encoding encoding, std::string_view bytes)
    {
        uint64_t bits = 0;
        for (unsigned char c : bytes) bits = (bits << 8) | c;
        switch (encoding) {
        case TreItem::Encoding::Text: return trimmedDisplay(bytes);
        case TreItem::Encoding::Unsigned: return std::to_string(bits);
        case TreItem::Encoding::Float: break;
        }
        const double value =
            bytes.size() == 4 ? double(std::bit_cast<float>(uint32_t(bits))) : std::bit_cast<double>(bits);
        char text[400];
        std::snprintf(text, sizeof text, "%f", value);
        return text;
    }

    // A width the value of another field names, as a key of the tag's widths.
    bool widthBy_(const TreItem& item, const Scope& scope, uint64_t& width)
    {
        const std::string* key = scope.find(item.widthBy);
        if (!key) return fail("no field " + item.widthBy + " before " + item.name + " (a table fault)");
        const std::string trimmed = trimmedBoth(*key);
        for (const auto& [name, bytes] : definition_.widths)
            if (name == trimmed) return width = bytes, true;
        return fail(item.widthBy + " = " + quoteBytes(*key) + ", which names no field " + item.name + " can hold");
    }

    // LOOP[OUTER].FIELD: FIELD of the instance of the finished repeated
    // group LOOP numbered as the instance of the enclosing group OUTER
    // being read (RSMDCB's IMAGE[CRS_IMAGE].NCOLCB); nullptr when any is missing.
    static const std::string* instanceField(const std::string& name, const Scope& scope)
    {
        const size_t open = name.find('['), close = name.find("].");
        if (close == std::string::npos || close < open) return nullptr;
        const TreLoop* loop = scope.findLoop(name.substr(0, open));
        const size_t* index = scope.indexIn(name.substr(open + 1, close - open - 1));
        if (!loop || !index || *index >= loop->groups.size()) return nullptr;
        return fieldOf(loop->groups[*index].fields, name.substr(close + 2));
    }

    // A count or width: an expression of numbers and field values, each
    // field value a decimal number; more than the bytes left (or than
    // `allowed`, for a count of groups that may be empty) is refused before
    // any loop runs.
    bool product_(const std::string& expression, const Scope& scope, const std::string& what, uint64_t& out,
                  uint64_t allowed = 0)
    {
        const size_t left = data_.size() - at_;
        bool named = false;  // the problem names a field and what it is for
        const TreLookup lookup = [&](const std::string& name, uint64_t& value, std::string& why) {
            const std::string* text =
                name.find('[') == std::string::npos ? scope.find(name) : instanceField(name, scope);
            if (text && parseDecimalField(trimmedBoth(*text), value)) return true;
            named = true;
            if (!text) return why = "no field " + name + " before " + what + " (a table fault)", false;
            why = name + " = " + quoteBytes(*text) + " for " + what + ", not a number";
            return false;
        };
        std::string why;
        if (!evaluateTreExpression(expression, lookup, out, why)) return fail(named ? why : why + " for " + what);
        if (out > std::max<uint64_t>(left, allowed))
            return fail(expression + " = " + std::to_string(out) + " for " + what + ", more than the " +
                        std::to_string(left) + " bytes left");
        return true;
    }

    bool condition_(const TreItem& item, TreGroup& out, const Scope& scope)
    {
        const std::string* value = scope.find(item.subject);
        if (!value) return fail("no field " + item.subject + " before its condition (a table fault)");
        const std::string v = trimmedBoth(*value);
        bool match = false;
        if (item.mask != 0) {
            uint64_t bits = 0;
            if (!parseDecimalField(v, bits))
                return fail(item.subject + " = " + quoteBytes(*value) + " for its bit test, not a number");
            match = (bits & item.mask) != 0;
        }
        for (const std::string& candidate : item.values) match = match || candidate == v;
        if (match == item.negated) return true;
        return items_(item.items, out, scope.parent, scope.loop, scope.index);
    }

    bool loop_(const TreItem& item, TreGroup& out, const Scope& scope)
    {
        uint64_t count = 0;
        if (!product_(item.count, scope, "the count of " + item.name, count, kMostEmptyGroups)) return false;
        TreLoop loop{item.name, out.fields.size(), {}};
        loop.groups.reserve(count);
        for (uint64_t n = 0; n < count; ++n) {
            const size_t before = at_;
            loop.groups.emplace_back();
            if (!items_(item.items, loop.groups.back(), &scope, &item.name, n)) return false;
            // Many groups of no bytes would let a count make work without data.
            if (at_ == before && count > kMostEmptyGroups)
                return fail(std::to_string(count) + " groups " + item.name + " of no bytes");
            if (at_ == before && ++emptyGroups_ > kMostEmptyGroupsInAll)
                return fail("more than " + std::to_string(kMostEmptyGroupsInAll) + " groups of no bytes in all (" +
                            item.name + " the last)");
        }
        out.loops.push_back(std::move(loop));
        return true;
    }

    const TreDefinition& definition_;
    const std::string& tag_;
    std::string_view data_;
    size_t at_ = 0;
    uint64_t emptyGroups_ = 0;
    std::string problem_;
};

void decode(Tre& tre, std::string_view data)
{
    const TreDefinition* d = findTreDefinition(tre.tag);
    if (!d) return;
    if (d->fixedLength && data.size() != d->length) {
        tre.problem = tre.tag + " has CEL = " + std::to_string(data.size()) + ", its definition " +
                      std::to_string(d->length) + " bytes: not decoded";
        return;
    }
    Decoder decoder(*d, data);
    TreGroup top;
    if (!decoder.run(d->items, top)) {
        tre.problem = decoder.problem();
        return;
    }
    tre.fields = std::move(top.fields);
    tre.loops = std::move(top.loops);
    tre.decoded = true;
}

}  // namespace

// fileOffset is the position of the area's first byte in the file, so the offsets in the records
// count from the start of the file. An empty area gives an empty list.
std::vector<Tre> parseTres(std::string_view area, std::string_view areaName, uint64_t fileOffset)
{
    std::vector<Tre> out;
    size_t pos = 0;
    while (pos < area.size()) {
        Tre tre;
        tre.area = std::string(areaName);
        tre.offset = fileOffset + pos;
        const size_t left = area.size() - pos;
        tre.tag = trimmedDisplay(area.substr(pos, std::min(left, kTagLength)));
        // A record needs 11 bytes before its data. A shorter rest is kept whole as raw data,
        // including the bytes already shown as the tag.
        if (left < kTagLength + kLengthDigits) {
            tre.dataOffset = tre.offset + left;
            tre.problem = "only " + std::to_string(left) + " bytes are left in " + tre.area +
                          ", too few for a TRE's tag and length";
            setRaw(tre, area.substr(pos));
            out.push_back(std::move(tre));
            break;
        }
        const std::string_view cel = area.substr(pos + kTagLength, kLengthDigits);
        tre.dataOffset = tre.offset + kTagLength + kLengthDigits;
        uint64_t length = 0;
        // Without a length the next record cannot be located, so all bytes after the CEL go into
        // this one and the walk stops.
        if (!parseDecimalField(cel, length)) {
            tre.problem = "CEL " + quoteBytes(cel) + " at offset " + std::to_string(tre.offset + kTagLength) +
                          " is not a decimal number";
            setRaw(tre, area.substr(pos + kTagLength + kLengthDigits));
            out.push_back(std::move(tre));
            break;
        }
        tre.length = length;
        const size_t available = left - kTagLength - kLengthDigits;
        // Cut to what is left, so a record with CEL 500 and 200 bytes remaining still shows those
        // 200 as raw data. It is not decoded.
        const std::string_view data =
            area.substr(pos + kTagLength + kLengthDigits, std::min<uint64_t>(length, available));
        setRaw(tre, data);
        if (length > available) {
            tre.problem = "CEL = " + std::to_string(length) + " runs past the end of " + tre.area + " (" +
                          std::to_string(available) + " bytes left)";
            out.push_back(std::move(tre));
            break;
        }
        decode(tre, data);
        out.push_back(std::move(tre));
        // Even a CEL of 0 moves the position by 11 bytes, so the loop ends. With CEL 107 the next
        // tag starts 118 bytes further on.
        pos += kTagLength + kLengthDigits + length;
    }
    return out;
}

}  // namespace nitf
