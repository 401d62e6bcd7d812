// runtime/host_runtime.h
//
// The embedder's side of the stand-in host: make the arrays a module takes,
// load a module and call its gateway, and receive the output. The tests,
// the command-line tool, the Python binding and the fuzzers all embed the
// module through this one API.
//
// Calls into one loaded module are serialized: the module keeps one file
// handle for the whole process, so two calls must never overlap. Private
// instances (Module::loadInstance) each have their own, and calls to
// different instances run at the same time; the state of a call (its
// allocations, fault injection, raising) is the calling thread's. Everything a module
// takes from the host during a call is tracked, and released by the host
// when the call ends (counted as left over when the call succeeded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/hz.h"
#include "host/identified_error.h"

namespace hz {

struct ArrayDeleter {
    void operator()(hzArray* array) const noexcept;
};
// An array the embedder owns.
using Array = std::unique_ptr<hzArray, ArrayDeleter>;

// Bytes of one element of a numeric or logical class; 0 for the others.
size_t elementBytes(hzClassID classId);
bool isNumericClass(hzClassID classId);
size_t elementCount(const hzArray& array);

// The array's class, its shape (first dimension fastest), its element
// storage (null when it has none) and that storage's size in bytes. The
// embedder reads an array only through these; the fields are the host's.
hzClassID classOf(const hzArray& array);
std::span<const size_t> shapeOf(const hzArray& array);
void* dataOf(const hzArray& array);
size_t bytesOf(const hzArray& array);

// Zero-filled numeric array of any class of the numeric table, first
// dimension fastest. Large arrays are mapped so that first touch is cheap.
Array makeNumeric(hzClassID classId, std::span<const size_t> dimensions);
Array makeScalar(double value);
Array makeRowVector(std::span<const double> values);
Array makeEmptyNumeric();  // 0 x 0 double
Array makeLogicalScalar(bool value);
Array makeLogical(std::span<const size_t> dimensions);  // every element false
Array makeText(std::string_view text);
// 1 x elements structure array whose fields all start as empty arrays.
Array makeStruct(size_t elements, const std::vector<std::string>& fieldNames);
// Sets (adding the field to every element when it is new) field `name` of
// element `element`; the structure takes ownership of the value.
void setField(hzArray& structure, size_t element, std::string_view name, Array value);
// Names of the fields of a structure array, in order.
std::vector<std::string> fieldNames(const hzArray& structure);
std::string textOf(const hzArray& text);

// Storage taken over from an array: the embedder writes it out or hands it
// to another owner without a copy, and releases it once.
class Storage {
public:
    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    Storage(Storage&& other) noexcept;
    Storage& operator=(Storage&& other) noexcept;
    ~Storage();

    void* data() const { return data_; }
    size_t bytes() const { return bytes_; }
    // Gives up ownership; the caller then frees with releaseStorage.
    void* release() noexcept;

private:
    friend Storage takeStorage(hzArray& array);
    void* data_ = nullptr;
    size_t bytes_ = 0;
};
// While one lives on a thread, a large array storage that thread frees
// (up to kReusedStorageBytes) is kept, one at a time, and handed zeroed to
// the thread's next allocation that fits, instead of a fresh mapping: the
// ordered read's pieces are each a module output of the same size, and a
// fresh mapping for each costs its page faults and the unmap. Scopes nest;
// the kept storage is unmapped when the outermost ends.
class StorageReuse {
public:
    StorageReuse();
    ~StorageReuse();
    StorageReuse(const StorageReuse&) = delete;
    StorageReuse& operator=(const StorageReuse&) = delete;
};
inline constexpr size_t kReusedStorageBytes = size_t(32) << 20;
// Takes the array's element storage; the array is left with none.
Storage takeStorage(hzArray& array);
// Frees storage released from a Storage (it knows how it was allocated).
void releaseStorage(void* data) noexcept;
// Puts `bytes` bytes of `from`'s elements, from byte `fromOffset` on, at
// byte `toOffset` of `to`'s elements. Where both arrays' storage is a
// mapping of their own and the two places lie alike within pages, the
// whole pages are moved (remapped) instead of copied, so joining large
// parts costs no pass over their bytes; the rest is copied. Afterwards the
// range of `from` holds unspecified bytes (zeros where pages moved).
// hz::Error "hz:badRange" when a range passes the end of its storage.
void moveElementBytes(hzArray& from, size_t fromOffset, hzArray& to, size_t toOffset, size_t bytes);

// Ways to make a call fail on purpose, and the limits of a call.
struct CallOptions {
    // The k-th host allocation of the call (0-based, counting hzMalloc,
    // texts and arrays) fails; -1 for none.
    long failAllocationAt = -1;
    // Requests for more bytes than this fail as the machine's would.
    uint64_t allocationCapBytes = uint64_t(1) << 40;
    // Fresh hzMalloc blocks are filled with 0xA5, so code that reads a
    // block before writing it shows that pattern instead of a lucky zero.
    bool poisonFreshBlocks = true;
};

struct CallResult {
    Array output;            // first output slot; null after an error
    std::string identifier;  // empty on success
    std::string message;
    size_t allocations = 0;     // host allocations the call asked for
    size_t leftoverBlocks = 0;  // still held at the end of a successful call
    size_t leftoverBytes = 0;
    bool ok() const { return identifier.empty(); }
};

// An error the host reports: identifier and message text.
struct Error : velkor::IdentifiedError {
    using IdentifiedError::IdentifiedError;
};

using Gateway = void (*)(int, hzArray**, int, const hzArray**);

// A loaded module. It owns what it loaded and releases it when destroyed,
// so it can be moved but not copied.
class Module {
public:
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    ~Module();

    // Loads the module at `path` and finds its gateway; throws hz::Error
    // ("hz:moduleLoad") when either fails, leaving nothing loaded.
    static Module load(const std::string& path);
    // Loads a private instance of the module at `path`: its own copy of the
    // code and of every global (its input file among them), bound to this
    // one runtime. Calls to different instances may run at the same time;
    // calls to one instance are serialized. Throws hz::Error
    // ("hz:moduleLoad") when the copy cannot be made or loaded.
    static Module loadInstance(const std::string& path);
    // Calls the gateway with these inputs and `outputCount` output slots
    // (at least one is always provided).
    CallResult call(int outputCount, std::span<const hzArray* const> inputs, const CallOptions& options = {}) const;

    Gateway gateway() const { return gateway_; }
    // A symbol of this loaded object (null when it has none): tests look at
    // one instance's globals with it.
    void* symbol(const char* name) const;

private:
    static Module fromHandle(void* handle, int copyFd, const std::string& path);
    void* handle_ = nullptr;
    Gateway gateway_ = nullptr;
    int copyFd_ = -1;             // the in-memory file of a private instance, open while it is loaded
    std::mutex* lock_ = nullptr;  // serializes calls into this loaded object
};

// Blocks held through hzMalloc right now by this thread (0 between calls).
size_t liveHostBlocks();
// Frees every block still held, as the host does when a call ends; for code
// that uses the host operations outside a module call (unit tests of a
// module's internals). This thread's blocks only. Returns how many there were.
size_t releaseHostBlocks();

// Turns a host error object into its identifier and message text.
std::string identifierOf(const resource_core::BaseMsgID& error);
std::string messageOf(const resource_core::BaseMsgID& error);

}  // namespace hz
