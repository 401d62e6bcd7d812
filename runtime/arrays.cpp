// runtime/arrays.cpp
//
// Making, describing and destroying host arrays: numeric, logical, text and
// structure arrays. Shapes are kept in the host record; the handle points at
// them so extensions can read sizes without a call. A structure keeps only
// the values that were set, found by hash: a field added late does not
// touch the elements that lack it, and they read one shared empty array.
#include <cstring>

#include <limits>
#include <memory>
#include <new>
#include "host/error_identifiers.h"

#include "runtime/internal.h"

namespace hz {

using detail::host;

// A structure falls to the default and counts 0 bytes, because its values live in the host record
// and not in storage.
size_t elementBytes(hzClassID classId)
{
    switch (classId) {
    case hzLOGICAL_CLASS:
    case hzCHAR_CLASS:
    case hzINT8_CLASS:
    case hzUINT8_CLASS: return 1;
    case hzINT16_CLASS:
    case hzUINT16_CLASS: return 2;
    case hzSINGLE_CLASS:
    case hzINT32_CLASS:
    case hzUINT32_CLASS: return 4;
    case hzDOUBLE_CLASS:
    case hzINT64_CLASS:
    case hzUINT64_CLASS: return 8;
    default: return 0;
    }
}

// A range test: it holds only while the enum keeps the numeric classes in one unbroken run from
// double to uint64. hzGetScalar leans on this too, reading whatever its switch does not name as
// uint64.
bool isNumericClass(hzClassID classId) { return classId >= hzDOUBLE_CLASS && classId <= hzUINT64_CLASS; }

// No dimensions gives 1, the empty product; a single zero dimension gives 0. The product needs no
// overflow test here, since newArray turns such shapes away.
size_t elementCount(const hzArray& array)
{
    size_t n = 1;
    for (size_t i = 0; i < host(array).dimensionCount; ++i) n *= host(array).dimensions[i];
    return n;
}

void ArrayDeleter::operator()(hzArray* array) const noexcept { detail::destroyArray(array); }

namespace detail {

namespace {

// The bytes of an array of this class and shape, checked before anything
// is allocated, so a huge shape fails as a clear error, not a wrap.
uint64_t checkedArrayBytes(hzClassID classId, std::span<const size_t> dimensions, uint64_t capBytes)
{
    uint64_t elements = 1;
    bool overflow = false;
    for (size_t d : dimensions) {
        // The division asks whether the product would wrap before it is formed. For 4294967296 x
        // 4294967296 the second step finds 4294967296 > 4294967295 and sets the flag. The flag is
        // never cleared, because elements is meaningless once it has wrapped.
        overflow = overflow || (d != 0 && elements > std::numeric_limits<uint64_t>::max() / d);
        elements *= d;
    }
    // A structure has width 0, so its byte count is 0, though its element count is still checked
    // above. Any other class with no known size counts as one byte per element.
    const uint64_t width = std::max<size_t>(elementBytes(classId), classId == hzSTRUCT_CLASS ? 0 : 1);
    overflow = overflow || (width && elements > std::numeric_limits<uint64_t>::max() / width);
    const uint64_t bytes = overflow ? 0 : elements * width;
    // Half the size_t range is the ceiling even for callers that pass no cap, which keeps pointer
    // differences within a block representable.
    if (!overflow && bytes <= capBytes && bytes <= std::numeric_limits<size_t>::max() / 2) return bytes;
    std::string shape;
    for (size_t i = 0; i < dimensions.size(); ++i) shape += (i ? " x " : "") + std::to_string(dimensions[i]);
    raise(error_id::hzOutOfMemory, "cannot allocate an array of " + shape + " elements" +
                                       (overflow ? " (its size overflows)" : " (" + std::to_string(bytes) + " bytes)"));
}

}  // namespace

// Returns a raw handle that the caller owns and must end with destroyArray, directly or through an
// Array.
hzArray* newArray(hzClassID classId, std::span<const size_t> dimensions, uint64_t capBytes)
{
    const uint64_t bytes = checkedArrayBytes(classId, dimensions, capBytes);
    const AllocationGate gate;
    // Owned here until complete: any of these allocations may fail.
    auto record = std::make_unique<HostRecord>();
    // The shape is copied, so the caller's span may die after the call. The handle points into
    // this vector's buffer, so the vector must not be resized while the array lives.
    record->dimensions.assign(dimensions.begin(), dimensions.end());
    auto array = std::make_unique<HostArray>();
    array->classId = classId;
    array->dimensionCount = record->dimensions.size();
    array->dimensions = record->dimensions.data();
    array->hostRecord = record.get();
    if (classId == hzSTRUCT_CLASS) record->fields = std::make_unique<StructFields>();
    if (classId != hzSTRUCT_CLASS) {
        try {
            array->storage = allocateStorage(bytes);
        } catch (const std::bad_alloc&) {
            // Only a failed storage allocation becomes a host error here; a bad_alloc from the
            // smaller allocations above leaves as it is.
            raise(error_id::hzOutOfMemory, "cannot allocate " + std::to_string(bytes) + " bytes for an array");
        }
        array->storageBytes = bytes;
    }
    // Ownership is given up only when nothing further can fail. From here the record is reachable
    // only through hostRecord, and destroyArray deletes both.
    record.release();
    return array.release();
}

// Null is accepted, which setField relies on for a slot that was never set. A structure owns its
// field values, so nested structures are destroyed by recursion, before the record holding their
// map goes.
void destroyArray(hzArray* array) noexcept
{
    if (!array) return;
    const AllocationGate gate;
    auto* record = static_cast<HostRecord*>(host(array)->hostRecord);
    if (record) {
        if (record->fields)
            for (auto& [slot, value] : record->fields->values) destroyArray(value);
        delete record;
    }
    freeStorage(host(array)->storage);
    delete host(array);  // made as a HostArray
}

// Made once, on first use, and never destroyed, so the pointer stays valid across calls. It is
// made without a cap, so a call's allocation limit cannot make a read of an unset field fail. It
// is shared: no caller may destroy it or store it as a field value.
const hzArray* emptyFieldValue()
{
    static const hzArray* const empty = [] {
        const size_t dimensions[2] = {0, 0};
        return newArray(hzDOUBLE_CLASS, dimensions, std::numeric_limits<uint64_t>::max());
    }();
    return empty;
}

// Wording for error messages, such as "a 2x3 numeric array" or "a 1x5 text". Null gives "nothing".
std::string describe(const hzArray* array)
{
    if (!array) return "nothing";
    std::string shape;
    for (size_t i = 0; i < host(array)->dimensionCount; ++i) {
        if (i) shape += 'x';
        shape += std::to_string(host(array)->dimensions[i]);
    }
    switch (host(array)->classId) {
    case hzSTRUCT_CLASS: return "a " + shape + " structure";
    case hzCHAR_CLASS: return "a " + shape + " text";
    case hzLOGICAL_CLASS: return "a " + shape + " logical array";
    default: return "a " + shape + (isNumericClass(host(array)->classId) ? " numeric array" : " array");
    }
}

}  // namespace detail

namespace {
constexpr uint64_t kNoCap = std::numeric_limits<uint64_t>::max();

// The list needs to live only for the call, since newArray copies the dimensions.
Array make(hzClassID classId, std::initializer_list<size_t> dimensions)
{
    return Array(detail::newArray(classId, std::span<const size_t>(dimensions.begin(), dimensions.size()), kNoCap));
}
}  // namespace

Array makeNumeric(hzClassID classId, std::span<const size_t> dimensions)
{
    if (!isNumericClass(classId))
        throw Error(error_id::hzBadClass, "class " + std::to_string(classId) + " is not numeric");
    return Array(detail::newArray(classId, dimensions, kNoCap));
}

Array makeLogical(std::span<const size_t> dimensions)
{
    return Array(detail::newArray(hzLOGICAL_CLASS, dimensions, kNoCap));
}

Array makeScalar(double value)
{
    Array a = make(hzDOUBLE_CLASS, {1, 1});
    std::memcpy(host(*a).storage, &value, sizeof value);
    return a;
}

Array makeRowVector(std::span<const double> values)
{
    Array a = make(hzDOUBLE_CLASS, {1, values.size()});
    // The data pointer of an empty span may be null, which memcpy does not allow even for 0 bytes.
    // The result is then a 1 x 0 array.
    if (!values.empty()) std::memcpy(host(*a).storage, values.data(), values.size_bytes());
    return a;
}

// A fresh array the caller owns, unlike the shared one from emptyFieldValue.
Array makeEmptyNumeric() { return make(hzDOUBLE_CLASS, {0, 0}); }

Array makeLogicalScalar(bool value)
{
    Array a = make(hzLOGICAL_CLASS, {1, 1});
    *static_cast<uint8_t*>(host(*a).storage) = value ? 1 : 0;
    return a;
}

// Stored without a terminator; the length is storageBytes. A NUL inside is kept here, but
// hzArrayToString turns such a text away.
Array makeText(std::string_view text)
{
    Array a = make(hzCHAR_CLASS, {1, text.size()});
    if (!text.empty()) std::memcpy(host(*a).storage, text.data(), text.size());
    return a;
}

Array makeStruct(size_t elements, const std::vector<std::string>& fieldNames)
{
    Array a = make(hzSTRUCT_CLASS, {1, elements});
    detail::StructFields& fields = *static_cast<detail::HostRecord*>(host(*a).hostRecord)->fields;
    fields.names.reserve(fieldNames.size());
    // A repeated name is ignored: "a", "b", "a" gives a position 0 and b position 1, with two
    // names kept. The size of names is read before the append, so it is the new name's position.
    for (const std::string& name : fieldNames)
        if (fields.index.emplace(name, fields.names.size()).second) fields.names.push_back(name);
    return a;
}

// Takes ownership of the value and replaces any earlier one. The element is counted from 0, and a
// name not yet known becomes a new field.
void setField(hzArray& structure, size_t element, std::string_view name, Array value)
{
    if (host(structure).classId != hzSTRUCT_CLASS) throw Error(error_id::hzNotStructure, "setField needs a structure");
    detail::StructFields& fields = *static_cast<detail::HostRecord*>(host(structure).hostRecord)->fields;
    const size_t elements = elementCount(structure);
    if (element >= elements)
        throw Error(error_id::hzElementIndex, "structure has no element " + std::to_string(element));
    // A new field costs one name, whatever the number of elements: the
    // elements that never set it read the shared empty array.
    const detail::AllocationGate gate;
    auto found = fields.index.find(name);
    if (found == fields.index.end()) {
        found = fields.index.emplace(std::string(name), fields.names.size()).first;
        fields.names.emplace_back(name);
    }
    // Indexing creates a null slot when none was set. The value is released only after this, so it
    // still has an owner if the insertion throws.
    hzArray*& slot = fields.values[detail::FieldSlot{element, found->second}];
    // A pointer to the old value obtained from hzGetField_730 is dead from here on.
    detail::destroyArray(slot);
    slot = value.release();
}

// Names come in the order they were added, which is also their position in the index. Anything but
// a structure gives an empty list, not an error.
std::vector<std::string> fieldNames(const hzArray& structure)
{
    if (host(structure).classId != hzSTRUCT_CLASS) return {};
    return static_cast<detail::HostRecord*>(host(structure).hostRecord)->fields->names;
}

std::string textOf(const hzArray& text)
{
    if (host(text).classId != hzCHAR_CLASS)
        throw Error(error_id::hzNotText, "expected a text, got " + detail::describe(&text));
    // Built from the byte count, since the storage has no terminator; NUL characters inside
    // survive.
    return std::string(static_cast<const char*>(host(text).storage), host(text).storageBytes);
}

}  // namespace hz
