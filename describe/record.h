// describe/record.h
//
// The compact tree a file's description is built in: every value one
// 16-byte node in one array, every string's bytes in one buffer, every key
// name stored once per record. It is built front to back in one pass (each
// value appended, never looked up), so building costs time and memory in
// proportion to what is described; RecordView reads it.
// A reader would get wrong: members of an object are found by scanning that
// object's own members (a description's objects have a few dozen keys), not
// by a hash; at() on a key that is not there throws, as a missing key is a
// fault of the description, never of the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkor_embed {

enum class ValueKind : uint8_t { Null, Bool, Integer, Unsigned, Double, String, Array, Object };

class RecordView;

class Record {
public:
    // The whole tree; null when nothing was built.
    RecordView root() const;
    // Bytes the tree holds (nodes, string bytes, key names), for the tests' bounds.
    uint64_t heldBytes() const;
    size_t keyCount() const { return keys_.size(); }
    std::string_view keyName(uint32_t id) const { return keys_[id]; }

private:
    friend class RecordBuilder;
    friend class RecordView;
    struct Node {
        uint32_t key;          // key id of an object member, kNoKey otherwise
        uint32_t kindAndSize;  // ValueKind in the low 4 bits; a string's byte count above
        uint64_t value;        // bool, integer or double bits, string offset; a container: index past its last node
    };
    static constexpr uint32_t kNoKey = UINT32_MAX;
    static constexpr uint32_t kLongString = (UINT32_MAX >> 4);  // the count is stored before the bytes
    std::vector<Node> nodes_;
    std::string text_;
    std::vector<std::string> keys_;
};

// Appends values in document order. Inside an object every value takes a
// key; inside an array, and for the root, the key is ignored ({}).
class RecordBuilder {
public:
    void addNull(std::string_view key);
    void addBool(std::string_view key, bool value);
    void addInt(std::string_view key, int64_t value);
    void addUint(std::string_view key, uint64_t value);
    void addDouble(std::string_view key, double value);
    void addText(std::string_view key, std::string_view value);
    void beginObject(std::string_view key);
    void beginArray(std::string_view key);
    // Closes the innermost open object or array.
    void end();
    // The tree; every container must be closed.
    Record finish();

private:
    void push(std::string_view key, ValueKind kind, uint64_t value, uint32_t size = 0);
    uint32_t keyId(std::string_view key);
    Record record_;
    std::vector<size_t> open_;  // indices of the open containers
    std::unordered_map<std::string, uint32_t> keyIds_;
};

// One value of a Record (the Record must outlive it).
class RecordView {
public:
    RecordView(const Record* record, size_t index) : record_(record), index_(index) {}

    ValueKind kind() const;
    bool isNull() const { return kind() == ValueKind::Null; }
    bool isString() const { return kind() == ValueKind::String; }
    bool isObject() const { return kind() == ValueKind::Object; }
    bool isArray() const { return kind() == ValueKind::Array; }
    // The key of an object member ("" otherwise) and its id (Record::keyName).
    std::string_view key() const;
    uint32_t keyId() const { return node().key; }

    // Each throws std::logic_error when the value is of another kind.
    bool boolean() const;
    int64_t integer() const;           // Integer, or Unsigned up to INT64_MAX
    uint64_t unsignedInteger() const;  // Unsigned, or Integer of 0 and above
    double number() const;             // any number
    std::string_view text() const;

    // Object members and array items, in order.
    class Iterator {
    public:
        Iterator(const Record* record, size_t index) : record_(record), index_(index) {}
        RecordView operator*() const { return {record_, index_}; }
        Iterator& operator++();
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        const Record* record_;
        size_t index_;
    };
    Iterator begin() const;
    Iterator end() const;
    bool empty() const { return !(begin() != end()); }
    size_t size() const;
    // The member `key` of an object; throws std::out_of_range without one.
    RecordView at(std::string_view key) const;
    // Item `n` (0-based) of an array, found by stepping over the items
    // before it; throws std::out_of_range past the end.
    RecordView item(size_t n) const;
    bool contains(std::string_view key) const;

private:
    const Record::Node& node() const { return record_->nodes_[index_]; }
    size_t pastEnd() const;
    const Record* record_;
    size_t index_;
};

}  // namespace velkor_embed
