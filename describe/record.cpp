// describe/record.cpp
//
// See record.h. A container's node keeps the index just past its last
// descendant, so stepping from one member to the next skips a whole subtree
// in one move and no walk ever revisits a node.
// A reader would get wrong: finish() drops the key index used while
// building; lookups afterwards compare names, never ids of another record.
#include "describe/record.h"

#include <cstring>
#include <stdexcept>

namespace velkor_embed {
namespace {

// Builds a tree as a flat array of nodes in document order and reads it back through views that
// are just a record pointer and a node index. RecordBuilder pushes a node per value and keeps a
// stack of open containers; end() fills in where a container stops, and finish() hands the record
// over. RecordView relies on those end positions to walk members, so a record can be read only
// once each container is closed. Kind and string size share one word, which this function and the
// shifts by 4 in push() and text() must agree on.
ValueKind kindOf(uint32_t kindAndSize) { return static_cast<ValueKind>(kindAndSize & 15); }

bool isContainer(ValueKind kind) { return kind == ValueKind::Array || kind == ValueKind::Object; }

// Being noreturn, it lets the typed accessors end with this call instead of a return value.
[[noreturn]] void wrongKind(const char* wanted)
{
    throw std::logic_error(std::string("a description value is not ") + wanted);
}

}  // namespace

RecordView Record::root() const { return {this, 0}; }

uint64_t Record::heldBytes() const
{
    // Capacities are counted rather than sizes, so reserved but unused space shows up as well.
    uint64_t bytes = nodes_.capacity() * sizeof(Node) + text_.capacity() + keys_.capacity() * sizeof(std::string);
    for (const std::string& k : keys_) bytes += k.capacity();
    return bytes;
}

uint32_t RecordBuilder::keyId(std::string_view key)
{
    // The root and array items have no name, so a key passed for them is dropped without an error.
    if (open_.empty() || kindOf(record_.nodes_[open_.back()].kindAndSize) != ValueKind::Object) return Record::kNoKey;
    // The id offered is the index the name will get in `keys_` if it is new; for a known name
    // try_emplace ignores it and returns the earlier id.
    const auto [it, added] = keyIds_.try_emplace(std::string(key), static_cast<uint32_t>(record_.keys_.size()));
    if (added) record_.keys_.emplace_back(key);
    return it->second;
}

void RecordBuilder::push(std::string_view key, ValueKind kind, uint64_t value, uint32_t size)
{
    // No open container but existing nodes means the root is already complete, and a second root
    // could not be reached from index 0.
    if (open_.empty() && !record_.nodes_.empty()) throw std::logic_error("a description has one root value");
    // The shift leaves 28 bits for the size, so callers must not pass more than kLongString. A
    // 3-byte string (kind 5) is stored as 3 * 16 + 5 = 53.
    record_.nodes_.push_back({keyId(key), static_cast<uint32_t>(kind) | (size << 4), value});
}

void RecordBuilder::addNull(std::string_view key) { push(key, ValueKind::Null, 0); }
void RecordBuilder::addBool(std::string_view key, bool value) { push(key, ValueKind::Bool, value ? 1 : 0); }
void RecordBuilder::addInt(std::string_view key, int64_t value)
{
    push(key, ValueKind::Integer, static_cast<uint64_t>(value));
}
void RecordBuilder::addUint(std::string_view key, uint64_t value) { push(key, ValueKind::Unsigned, value); }
void RecordBuilder::addDouble(std::string_view key, double value)
{
    uint64_t bits = 0;
    // The bits are copied as they are; a cast to uint64_t would convert the number and lose its
    // fraction.
    std::memcpy(&bits, &value, sizeof bits);
    push(key, ValueKind::Double, bits);
}

void RecordBuilder::addText(std::string_view key, std::string_view value)
{
    const uint64_t offset = record_.text_.size();
    uint32_t size = static_cast<uint32_t>(value.size());
    // A size of exactly kLongString (268,435,455) must take this path too, because that value is
    // the marker telling text() to read an 8-byte count first. The offset taken above then points
    // at the count, not at the first character.
    if (value.size() >= Record::kLongString) {
        size = Record::kLongString;
        const uint64_t count = value.size();
        record_.text_.append(reinterpret_cast<const char*>(&count), sizeof count);
    }
    record_.text_.append(value);
    push(key, ValueKind::String, offset, size);
}

void RecordBuilder::beginObject(std::string_view key)
{
    push(key, ValueKind::Object, 0);
    // The container is opened only after its node is pushed, because keyId() looks at the
    // innermost open container, which must still be the parent.
    open_.push_back(record_.nodes_.size() - 1);
}

void RecordBuilder::beginArray(std::string_view key)
{
    push(key, ValueKind::Array, 0);
    open_.push_back(record_.nodes_.size() - 1);
}

void RecordBuilder::end()
{
    if (open_.empty()) throw std::logic_error("end() without an open object or array");
    // The node held 0 until now. An array at index 3 with two plain items at 4 and 5 gets 6; an
    // empty one gets 4, its own index plus one.
    record_.nodes_[open_.back()].value = record_.nodes_.size();
    open_.pop_back();
}

Record RecordBuilder::finish()
{
    // A container left open would still hold 0 as its end, and an iterator starting after it would
    // never meet that end.
    if (!open_.empty()) throw std::logic_error("a description was finished with open values");
    if (record_.nodes_.empty()) addNull({});
    keyIds_.clear();
    record_.nodes_.shrink_to_fit();
    record_.text_.shrink_to_fit();
    // A member is not moved implicitly on return, so without std::move the whole tree would be
    // copied.
    return std::move(record_);
}

ValueKind RecordView::kind() const
{
    // The bounds test makes the root of a Record without nodes read as null.
    return index_ < record_->nodes_.size() ? kindOf(node().kindAndSize) : ValueKind::Null;
}

std::string_view RecordView::key() const
{
    return node().key == Record::kNoKey ? std::string_view() : std::string_view(record_->keys_[node().key]);
}

bool RecordView::boolean() const
{
    if (kind() != ValueKind::Bool) wrongKind("a bool");
    return node().value != 0;
}

int64_t RecordView::integer() const
{
    if (kind() == ValueKind::Integer) return static_cast<int64_t>(node().value);
    // Unsigned values above INT64_MAX are refused rather than wrapped to negative numbers.
    if (kind() == ValueKind::Unsigned && node().value <= uint64_t(INT64_MAX)) return static_cast<int64_t>(node().value);
    wrongKind("an integer");
}

uint64_t RecordView::unsignedInteger() const
{
    if (kind() == ValueKind::Unsigned) return node().value;
    // A stored -1 has all 64 bits set, so the sign is tested first; otherwise it would come out as
    // 18446744073709551615.
    if (kind() == ValueKind::Integer && static_cast<int64_t>(node().value) >= 0) return node().value;
    wrongKind("an unsigned integer");
}

double RecordView::number() const
{
    switch (kind()) {
    // The value goes through int64_t first so that negative integers keep their sign. Whole
    // numbers beyond 2^53 may be rounded.
    case ValueKind::Integer: return static_cast<double>(static_cast<int64_t>(node().value));
    case ValueKind::Unsigned: return static_cast<double>(node().value);
    case ValueKind::Double: {
        double d = 0;
        std::memcpy(&d, &node().value, sizeof d);
        return d;
    }
    default: wrongKind("a number");
    }
}

std::string_view RecordView::text() const
{
    if (kind() != ValueKind::String) wrongKind("a string");
    const char* at = record_->text_.data() + node().value;
    uint64_t size = node().kindAndSize >> 4;
    if (size == Record::kLongString) {
        // The count sits at whatever offset the text buffer had reached, possibly unaligned, so it
        // is copied out instead of read through a pointer.
        std::memcpy(&size, at, sizeof size);
        at += sizeof size;
    }
    return {at, static_cast<size_t>(size)};
}

RecordView::Iterator& RecordView::Iterator::operator++()
{
    const Record::Node& n = record_->nodes_[index_];
    index_ = isContainer(kindOf(n.kindAndSize)) ? n.value : index_ + 1;
    return *this;
}

size_t RecordView::pastEnd() const { return isContainer(kind()) ? node().value : index_ + 1; }

// For a plain value begin equals end, so looping over one visits nothing and does not throw.
RecordView::Iterator RecordView::begin() const { return {record_, isContainer(kind()) ? index_ + 1 : pastEnd()}; }

RecordView::Iterator RecordView::end() const { return {record_, pastEnd()}; }

size_t RecordView::size() const
{
    // Counts by stepping, so the cost grows with the direct children, not with everything nested
    // below them.
    size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
}

bool RecordView::contains(std::string_view key) const
{
    // A value that is not an object simply contains nothing, whereas at() throws for it.
    if (!isObject()) return false;
    for (const RecordView member : *this)
        if (member.key() == key) return true;
    return false;
}

RecordView RecordView::at(std::string_view key) const
{
    if (isObject())
        for (const RecordView member : *this)
            if (member.key() == key) return member;
    throw std::out_of_range("the description has no key '" + std::string(key) + "' here");
}

RecordView RecordView::item(size_t n) const
{
    if (isArray())
        for (const RecordView value : *this)
            if (n-- == 0) return value;
    throw std::out_of_range("the description has no such item here");
}

}  // namespace velkor_embed
