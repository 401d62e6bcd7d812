// runtime/internal.h
//
// The host's own bookkeeping, shared by the runtime's files and never seen
// by a module: what hangs off hzArray::hostRecord, the storage registry, the
// state of the running call, and the host's own raising.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "runtime/host_runtime.h"

namespace hz::detail {

// The host's view of an array: the same object with its bookkeeping fields
// open. Every array is made by the runtime as a HostArray, so the runtime
// may see any hzArray as one.
struct HostArray : hzArray_tag {
    using hzArray_tag::classId;
    using hzArray_tag::dimensionCount;
    using hzArray_tag::dimensions;
    using hzArray_tag::hostRecord;
    using hzArray_tag::storage;
    using hzArray_tag::storageBytes;
};
static_assert(std::is_standard_layout_v<hzArray_tag> && sizeof(HostArray) == sizeof(hzArray_tag),
              "the array's layout is the module's ABI");
inline HostArray* host(hzArray* array) { return static_cast<HostArray*>(array); }
inline const HostArray* host(const hzArray* array) { return static_cast<const HostArray*>(array); }
inline HostArray& host(hzArray& array) { return static_cast<HostArray&>(array); }
inline const HostArray& host(const hzArray& array) { return static_cast<const HostArray&>(array); }

// Hashes std::string and std::string_view alike, so a field is found by a
// view of its name without making a string.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// One set value of a structure: (element, field).
struct FieldSlot {
    size_t element;
    size_t field;
    bool operator==(const FieldSlot&) const = default;
};
struct FieldSlotHash {
    size_t operator()(const FieldSlot& s) const noexcept
    {
        return std::hash<size_t>{}(s.element * 0x9E3779B97F4A7C15ull ^ s.field);
    }
};

// A structure's fields: names in order, each name's position, and only the
// values that were set. A field an element never had reads as the shared
// empty array, so memory follows the values given, not elements x fields.
struct StructFields {
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> index;
    std::unordered_map<FieldSlot, hzArray*, FieldSlotHash> values;
};

struct HostRecord {
    std::vector<size_t> dimensions;
    std::unique_ptr<StructFields> fields;  // structure arrays only
};

// The 0 x 0 double every unset field reads as. One array for the process,
// never written and never destroyed.
const hzArray* emptyFieldValue();

// Zero-filled storage; large requests are mapped on 2 MiB boundaries with
// transparent huge pages, so first touch of a big output is cheap.
void* allocateStorage(size_t bytes);
void freeStorage(void* data) noexcept;
// Host blocks (hzMalloc): malloc's, except that a block of a megabyte or
// more asked for while a StorageReuse scope is open on the thread is a
// mapping of its own, kept for the thread's next block like array storage
// (null when none can be had). Freed with the bytes it was asked for.
void* allocateHostBlock(size_t bytes);
void freeHostBlock(void* block, size_t bytes) noexcept;
// Guards the registry of storage blocks. The fork handlers (module.cpp) take
// it after the call locks, so a child never starts with it held by a thread
// it does not have.
std::mutex& storageRegistryMutex();

// Held (shared, once per thread however deeply nested) while the runtime
// allocates or frees an array, its storage or a structure's fields. The fork
// handlers take it exclusively after the call locks and before the storage
// registry's, so no thread is inside the allocator on the runtime's behalf
// at a fork: an allocator without fork handlers of its own (AddressSanitizer's)
// would otherwise stay locked in the child.
class AllocationGate {
public:
    AllocationGate();
    ~AllocationGate();
    AllocationGate(const AllocationGate&) = delete;
    AllocationGate& operator=(const AllocationGate&) = delete;
};
void closeAllocationGate();        // before a fork: waits for every allocating thread
void openAllocationGate();         // after it, in the parent
void openAllocationGateInChild();  // after it, in the child (its only thread)
// Whether `data` is storage the runtime mapped for itself (large arrays).
bool isOwnMapping(void* data);

// A new array with this class and shape, storage zero-filled. Throws
// hz::Error("hz:outOfMemory") when the bytes cannot be had.
hzArray* newArray(hzClassID classId, std::span<const size_t> dimensions, uint64_t capBytes);
void destroyArray(hzArray* array) noexcept;

// The running call: every host allocation of a call is counted and
// recorded here so the host can release what the module leaves.
struct CallContext {
    bool active = false;
    CallOptions options;
    size_t allocations = 0;
    std::unordered_map<void*, size_t> blocks;  // hzMalloc blocks and texts
    std::vector<hzArray*> arrays;              // arrays made by the module
};
CallContext& callContext();
// Counts one host allocation; false when fault injection says it fails.
bool admitAllocation(uint64_t bytes);

// A private copy of a module (runtime/private_copy.cpp): the loader's
// handle and the in-memory file it was loaded from.
struct PrivateCopy {
    void* handle;
    int fd;
};
PrivateCopy loadPrivateCopy(const std::string& path);

[[noreturn]] void raise(const std::string& identifier, const std::string& message);
std::string describe(const hzArray* array);

}  // namespace hz::detail
