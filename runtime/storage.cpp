// runtime/storage.cpp
//
// Element storage of arrays. Small arrays come from calloc. Large ones are
// anonymous mappings aligned to 2 MiB and advised to use huge pages: a fresh
// output array is written once from start to end, and with 4 KiB pages its
// page faults cost more than copying the data into it.
//
// A registry remembers how each block was obtained, so storage handed over
// to an embedder (a file writer, numpy) can be released by pointer alone.
#include <pthread.h>

#include <sys/mman.h>
#include <unistd.h>
#include "host/error_identifiers.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

#include "runtime/internal.h"

namespace hz::detail {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kMapThreshold = size_t(1) << 20;

struct Mapping {
    void* base;
    size_t length;  // 0 for calloc'd storage
};

std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<void*, Mapping>& registry()
{
    static std::unordered_map<void*, Mapping> r;
    return r;
}

void* mapAligned(size_t bytes, Mapping& mapping)
{
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    const size_t length = rounded + kHugePage;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
    void* aligned = reinterpret_cast<void*>(start);
    madvise(aligned, rounded, MADV_HUGEPAGE);
    mapping = {base, length};
    return aligned;
}

}  // namespace

std::mutex& storageRegistryMutex() { return registryMutex(); }

namespace {

// Writers first: a fork waiting for the gate is not starved by threads that
// keep allocating. Nesting is counted per thread, so no thread takes a read
// lock it already holds (which a waiting writer would deadlock).
void initializeGate(pthread_rwlock_t& lock)
{
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}
pthread_rwlock_t* gateLock()
{
    static pthread_rwlock_t* lock = [] {
        static pthread_rwlock_t l;
        initializeGate(l);
        return &l;
    }();
    return lock;
}
thread_local int gateDepth = 0;

}  // namespace

AllocationGate::AllocationGate()
{
    if (gateDepth++ == 0) pthread_rwlock_rdlock(gateLock());
}
AllocationGate::~AllocationGate()
{
    if (--gateDepth == 0) pthread_rwlock_unlock(gateLock());
}
void closeAllocationGate() { pthread_rwlock_wrlock(gateLock()); }
void openAllocationGate() { pthread_rwlock_unlock(gateLock()); }
// The lock counts the threads waiting for it, and the child has none of
// them: unlocking would hand it to readers that do not exist.
void openAllocationGateInChild() { initializeGate(*gateLock()); }

bool isOwnMapping(void* data)
{
    std::lock_guard lock(registryMutex());
    const auto it = registry().find(data);
    return it != registry().end() && it->second.length != 0;
}

namespace {

// The storage a StorageReuse scope keeps on its thread: free, owned by no
// array and by no registry entry while it waits here.
struct KeptStorage {
    int scopes = 0;
    void* data = nullptr;
    Mapping mapping{nullptr, 0};
    size_t room = 0;  // mapped bytes from data on
};
thread_local KeptStorage kept;
// The same for host blocks (hzMalloc): the module's read buffer of each
// call. Kept as a plain mapping of its own (no huge pages: a buffer of a
// few megabytes would hold up to 2 MiB more than it asks), so a thread's
// calls neither fault in fresh pages nor leave its allocator arena holding
// a buffer of every size it met after the read.
thread_local KeptStorage keptBlock;

void unmapKept() noexcept
{
    for (KeptStorage* k : {&kept, &keptBlock}) {
        if (k->data) munmap(k->mapping.base, k->mapping.length);
        k->data = nullptr;
        k->room = 0;
    }
}

// The storage `slot` keeps, when it holds at least `bytes`; null otherwise.
void* takeKept(KeptStorage& slot, size_t bytes, Mapping& mapping)
{
    if (!slot.data || slot.room < bytes) return nullptr;
    void* data = slot.data;
    mapping = slot.mapping;
    slot.data = nullptr;
    return data;
}

// Keeps freed storage in `slot` while a scope is open and the slot is free.
bool keep(KeptStorage& slot, void* data, const Mapping& mapping, size_t room)
{
    if (kept.scopes == 0 || slot.data) return false;
    slot.data = data;
    slot.mapping = mapping;
    slot.room = room;
    return true;
}

void release(void* data, const Mapping& mapping) noexcept
{
    if (mapping.length) munmap(mapping.base, mapping.length);
    else std::free(data);
}

// Records how `data` was obtained; when the registry's own node cannot be
// had, the block goes back and std::bad_alloc is thrown.
void record(void* data, const Mapping& mapping)
{
    try {
        std::lock_guard lock(registryMutex());
        registry().emplace(data, mapping);
    } catch (...) {
        release(data, mapping);
        throw std::bad_alloc();
    }
}

// The record of `data`, taken out of the registry; empty when it has none.
std::optional<Mapping> takeRecord(void* data)
{
    std::lock_guard lock(registryMutex());
    const auto it = registry().find(data);
    if (it == registry().end()) return std::nullopt;
    const Mapping mapping = it->second;
    registry().erase(it);
    return mapping;
}

}  // namespace

void* allocateStorage(size_t bytes)
{
    if (bytes == 0) return nullptr;
    const AllocationGate gate;
    Mapping mapping{nullptr, 0};
    void* data = nullptr;
    if (bytes >= kMapThreshold && (data = takeKept(kept, bytes, mapping))) {
        std::memset(data, 0, bytes);  // zeroed, as a fresh mapping is: the module may count on it
    } else if (bytes >= kMapThreshold) {
        data = mapAligned(bytes, mapping);
    } else {
        data = std::calloc(1, bytes);
        mapping = {data, 0};
    }
    if (!data) throw std::bad_alloc();
    record(data, mapping);
    return data;
}

void freeStorage(void* data) noexcept
{
    if (!data) return;
    const AllocationGate gate;
    const std::optional<Mapping> mapping = takeRecord(data);
    if (!mapping) return;
    if (mapping->length) {
        const size_t room = mapping->length - size_t(static_cast<char*>(data) - static_cast<char*>(mapping->base));
        if (room <= kReusedStorageBytes + 2 * kHugePage && keep(kept, data, *mapping, room)) return;
    }
    release(data, *mapping);
}

void* allocateHostBlock(size_t bytes)
{
    if (bytes < kMapThreshold || kept.scopes == 0) return std::malloc(bytes ? bytes : 1);
    const AllocationGate gate;
    Mapping mapping{nullptr, 0};
    void* data = takeKept(keptBlock, bytes, mapping);
    if (!data) {
        const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        data = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) return nullptr;
        mapping = {data, length};
    }
    try {
        record(data, mapping);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return data;
}

void freeHostBlock(void* block, size_t bytes) noexcept
{
    if (!block) return;
    if (bytes < kMapThreshold) return std::free(block);
    const AllocationGate gate;
    const std::optional<Mapping> mapping = takeRecord(block);
    if (!mapping) return std::free(block);  // taken from malloc, outside a reuse scope
    if (mapping->length <= kReusedStorageBytes && keep(keptBlock, block, *mapping, mapping->length)) return;
    release(block, *mapping);
}

}  // namespace hz::detail

namespace hz {

using detail::host;

StorageReuse::StorageReuse() { ++detail::kept.scopes; }

StorageReuse::~StorageReuse()
{
    if (--detail::kept.scopes == 0) detail::unmapKept();
}

Storage::Storage(Storage&& other) noexcept : data_(other.data_), bytes_(other.bytes_)
{
    other.data_ = nullptr;
    other.bytes_ = 0;
}

Storage& Storage::operator=(Storage&& other) noexcept
{
    if (this != &other) {
        detail::freeStorage(data_);
        data_ = other.release();
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

Storage::~Storage() { detail::freeStorage(data_); }

void* Storage::release() noexcept
{
    void* data = data_;
    data_ = nullptr;
    return data;
}

Storage takeStorage(hzArray& array)
{
    Storage s;
    s.data_ = host(array).storage;
    s.bytes_ = host(array).storageBytes;
    host(array).storage = nullptr;
    host(array).storageBytes = 0;
    return s;
}

void releaseStorage(void* data) noexcept { detail::freeStorage(data); }

void moveElementBytes(hzArray& from, size_t fromOffset, hzArray& to, size_t toOffset, size_t bytes)
{
    auto& source = host(from);
    auto& target = host(to);
    if (fromOffset > source.storageBytes || bytes > source.storageBytes - fromOffset ||
        toOffset > target.storageBytes || bytes > target.storageBytes - toOffset)
        throw Error(error_id::hzBadRange, "a move of " + std::to_string(bytes) + " bytes passes the end of an array");
    auto* src = static_cast<uint8_t*>(source.storage) + fromOffset;
    auto* dst = static_cast<uint8_t*>(target.storage) + toOffset;
    if (bytes == 0 || src == dst) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
    // Whole pages move only between the runtime's own mappings (never heap
    // memory, whose neighbours belong to others) and only when source and
    // target sit at the same place within a page.
    if (bytes >= 4 * page && (s - d) % page == 0 && &from != &to && detail::isOwnMapping(source.storage) &&
        detail::isOwnMapping(target.storage)) {
        const size_t head = (page - s % page) % page;
        const size_t middle = (bytes - head) / page * page;
        std::memcpy(dst, src, head);
        // MREMAP_DONTUNMAP leaves the source range mapped (reading zeros),
        // so the source array stays valid memory to its end.
        void* moved = mremap(src + head, middle, middle, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, dst + head);
        if (moved == MAP_FAILED) std::memcpy(dst + head, src + head, middle);
        std::memcpy(dst + head + middle, src + head + middle, bytes - head - middle);
        return;
    }
    std::memmove(dst, src, bytes);
}

}  // namespace hz
