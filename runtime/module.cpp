// runtime/module.cpp
//
// Loading a module and calling its gateway. Each loaded instance has a lock
// that keeps calls into it from overlapping, because an instance holds one
// file handle for the whole process; instances loaded from private copies
// have locks of their own and run at the same time. At the end of a call
// the host releases everything the module still holds: after an error that
// is the rule, after a success it is a leak, and it is counted so tests can
// see it.
//
// Fork: a child has only the thread that forked, so a lock another thread
// held at the fork would stay locked in the child forever. A fork handler
// takes every instance's lock before the fork (waiting for the calls
// running to end), then the allocation gate (waiting for threads allocating
// or freeing arrays outside a call), and releases them on both sides after
// it, so no call is half done in the child's copy of a module and no
// allocator lock is held there by a thread the child does not have.
#include <dlfcn.h>

#include <pthread.h>
#include <unistd.h>
#include "host/error_identifiers.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/internal.h"

namespace hz {

using detail::host;
namespace {

// One lock per loaded object, found by the loader's handle: two Modules
// loaded from one path share the object, its globals and so its lock.
struct InstanceLocks {
    std::mutex mutex;
    std::map<void*, std::unique_ptr<std::mutex>> byHandle;
};
InstanceLocks& instanceLocks()
{
    static InstanceLocks* locks = new InstanceLocks;  // never destroyed: modules may be called from static destructors
    return *locks;
}

std::mutex* instanceLock(void* handle)
{
    InstanceLocks& locks = instanceLocks();
    std::lock_guard lock(locks.mutex);
    auto& slot = locks.byHandle[handle];
    if (!slot) slot = std::make_unique<std::mutex>();
    return slot.get();
}

// Every instance lock in turn (a call holds one lock and waits for nothing
// else while it does, so the order cannot deadlock), after the registry's.
void beforeFork()
{
    InstanceLocks& locks = instanceLocks();
    locks.mutex.lock();
    for (auto& [handle, lock] : locks.byHandle) lock->lock();
    // Then no thread may be inside the allocator for the runtime (a result
    // being destroyed, an input being built), and last the registry, which a
    // thread allocating holds inside the gate.
    detail::closeAllocationGate();
    detail::storageRegistryMutex().lock();
}
// The forking thread holds them all and is the child's only thread.
void afterFork(bool child)
{
    detail::storageRegistryMutex().unlock();
    if (child) detail::openAllocationGateInChild();
    else detail::openAllocationGate();
    InstanceLocks& locks = instanceLocks();
    for (auto& [handle, lock] : locks.byHandle) lock->unlock();
    locks.mutex.unlock();
}
void afterForkInParent() { afterFork(false); }
void afterForkInChild() { afterFork(true); }
const bool forkHandlersInstalled = pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) == 0;

// Releases the call's leftovers; returns how many blocks and bytes there were.
std::pair<size_t, size_t> releaseCall(detail::CallContext& context, hzArray* keep)
{
    size_t blocks = 0, bytes = 0;
    for (auto& [block, size] : context.blocks) {
        ++blocks;
        bytes += size;
        detail::freeHostBlock(block, size);
    }
    context.blocks.clear();
    for (hzArray* array : context.arrays) {
        if (array == keep) continue;
        ++blocks;
        bytes += host(array)->storageBytes;
        detail::destroyArray(array);
    }
    context.arrays.clear();
    context.active = false;
    return {blocks, bytes};
}

}  // namespace

Module::Module(Module&& other) noexcept
    : handle_(other.handle_), gateway_(other.gateway_), copyFd_(other.copyFd_), lock_(other.lock_)
{
    other.handle_ = nullptr;
    other.gateway_ = nullptr;
    other.copyFd_ = -1;
}

Module& Module::operator=(Module&& other) noexcept
{
    if (this != &other) {
        this->~Module();
        handle_ = std::exchange(other.handle_, nullptr);
        gateway_ = std::exchange(other.gateway_, nullptr);
        copyFd_ = std::exchange(other.copyFd_, -1);
        lock_ = other.lock_;
    }
    return *this;
}

Module::~Module()
{
    if (handle_) {
        const detail::AllocationGate gate;
        dlclose(handle_);
    }
    if (copyFd_ >= 0) close(copyFd_);
    handle_ = nullptr;
    copyFd_ = -1;
}

Module Module::fromHandle(void* handle, int copyFd, const std::string& path)
{
    Module m;
    m.handle_ = handle;
    m.copyFd_ = copyFd;
    m.lock_ = instanceLock(handle);
    m.gateway_ = reinterpret_cast<Gateway>(dlsym(m.handle_, "tovFunction"));
    // m's destructor unloads what was loaded.
    if (!m.gateway_) throw Error(error_id::hzModuleLoad, "module '" + path + "' has no tovFunction");
    return m;
}

Module Module::load(const std::string& path)
{
    // The loader allocates: a fork waits for a load in progress, as for any
    // allocation of the runtime's (fromHandle takes the locks' registry, so
    // it stays outside the gate).
    void* handle = nullptr;
    {
        const detail::AllocationGate gate;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) {
        const char* why = dlerror();
        throw Error(error_id::hzModuleLoad, "cannot load module '" + path + "': " + (why ? why : "unknown reason"));
    }
    return fromHandle(handle, -1, path);
}

void* Module::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

Module Module::loadInstance(const std::string& path)
{
    const detail::PrivateCopy copy = [&] {
        const detail::AllocationGate gate;  // as in load
        return detail::loadPrivateCopy(path);
    }();
    return fromHandle(copy.handle, copy.fd, path);
}

CallResult Module::call(int outputCount, std::span<const hzArray* const> inputs, const CallOptions& options) const
{
    std::lock_guard lock(*lock_);
    detail::CallContext& context = detail::callContext();
    context = detail::CallContext{};
    context.active = true;
    context.options = options;

    // The module may read inputs[0] and inputs[1] whatever the count says;
    // padding with nulls makes a missing input a clean host error.
    std::vector<const hzArray*> in(inputs.begin(), inputs.end());
    in.resize(in.size() + 2, nullptr);
    std::vector<hzArray*> out(std::max(outputCount, 1) + 1, nullptr);

    CallResult result;
    try {
        gateway_(outputCount, out.data(), static_cast<int>(inputs.size()), in.data());
        if (!out[0]) throw Error(error_id::hzNoOutput, "the module returned no output");
    } catch (const Error& e) {
        result.identifier = e.identifier;
        result.message = e.what();
    } catch (const std::bad_alloc&) {
        result.identifier = error_id::hzOutOfMemory;
        result.message = "the host ran out of memory";
    } catch (const std::exception& e) {
        result.identifier = error_id::hzInternal;
        result.message = e.what();
    }
    result.allocations = context.allocations;
    if (result.ok()) {
        auto [blocks, bytes] = releaseCall(context, out[0]);
        result.leftoverBlocks = blocks;
        result.leftoverBytes = bytes;
        result.output.reset(out[0]);
    } else {
        releaseCall(context, nullptr);
    }
    return result;
}

}  // namespace hz
