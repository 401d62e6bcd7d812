// embed/pool.h
//
// The pool every front end reads in parallel with: a number of threads, and
// as many instances of the module, each with its own global state, lent one
// call at a time. The first instance is the process's loaded module
// (embed/module.h); the others are private instances made on first need.
// The size is, in order of precedence: setPoolThreads, $VELKOR_THREADS, the
// cores this process may run on (sched_getaffinity) capped at 8. A size of
// 1 is the behaviour of a single module: one instance, calls serialized.
// A reader would get wrong: shrinking the pool does not unload instances;
// it only stops lending more than the new size at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "runtime/host_runtime.h"

namespace velkor_embed {

inline constexpr size_t kDefaultThreadCap = 8;
inline constexpr size_t kMaxThreads = 256;

// Cores this process may run on (at least 1).
size_t usableCores();

// The pool's size now (1..kMaxThreads).
size_t poolThreads();
// Sets the size; 0 returns to the default ($VELKOR_THREADS or the cores).
// hz::Error "read:threads" when n exceeds kMaxThreads.
void setPoolThreads(size_t n);
// The calling thread's own size for its next calls (Python's threads=):
// while not 0 it is what poolThreads() gives on this thread and on the
// threads runParallel starts from it. Returns the value it replaces.
size_t setCallThreads(size_t n);
// Parses a thread count as $VELKOR_THREADS and --threads take it: a whole
// number 1..kMaxThreads; hz::Error "read:threads" naming `what` otherwise.
size_t parseThreadCount(const std::string& text, const std::string& what);

// One instance of the module, lent for one or more calls and given back
// when the lease ends.
class InstanceLease {
public:
    InstanceLease(const InstanceLease&) = delete;
    InstanceLease& operator=(const InstanceLease&) = delete;
    InstanceLease(InstanceLease&& other) noexcept : module_(other.module_) { other.module_ = nullptr; }
    ~InstanceLease();
    const hz::Module& module() const { return *module_; }

private:
    friend InstanceLease borrowInstance();
    explicit InstanceLease(const hz::Module* module) : module_(module) {}
    const hz::Module* module_;
};

// Waits for a free instance (making one while fewer than poolThreads()
// exist); throws hz::Error "hz:moduleLoad" when not even the first loads.
InstanceLease borrowInstance();

// Runs task(0) .. task(count - 1) on up to poolThreads() threads (the
// caller's among them) and returns when all have ended. When tasks throw,
// the exception of the lowest failing index is rethrown, and tasks past it
// that had not started are skipped, so the error is the one a serial run
// would have met first. Called from inside a task of another runParallel,
// it runs its tasks on the calling thread: a read's thread count bounds
// the threads of everything inside it.
void runParallel(size_t count, const std::function<void(size_t)>& task);

// Runs task(state, 0) .. task(state, count - 1) on up to `threads`
// workers, each taking the next index with a State of its own made on its
// thread (a buffer it reuses, a scope it holds) and kept from task to task.
// The error of the lowest failing index is thrown, as a serial loop meets
// it first; indices past it are not started.
template <typename State, typename Task>
void forEachTask(uint64_t count, size_t threads, const Task& task)
{
    std::atomic<uint64_t> next{0}, firstFailure{count};
    std::exception_ptr failure;
    std::mutex failureMutex;
    runParallel(static_cast<size_t>(std::min<uint64_t>(threads, count)), [&](size_t) {
        State state;
        for (uint64_t i; (i = next.fetch_add(1)) < count && i < firstFailure.load();) {
            try {
                task(state, i);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (i < firstFailure.load()) {
                    firstFailure = i;
                    failure = std::current_exception();
                }
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velkor_embed
