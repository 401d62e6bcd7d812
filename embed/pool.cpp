// embed/pool.cpp
//
// See pool.h. Instances are kept for the life of the process (never
// destroyed, like the loaded module itself), so a lease never outlives its
// instance, even in static destructors.
#include "embed/pool.h"

#include "host/error_identifiers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "embed/module.h"

namespace velkor_embed {
namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable returned;
    size_t chosenThreads = 0;  // 0: the default
    std::vector<const hz::Module*> instances;
    std::vector<const hz::Module*> idle;
    size_t lent = 0;
    bool copiesFailed = false;  // a private instance could not be made: lend what there is
};

Pool& pool()
{
    static Pool* p = new Pool;  // never destroyed: see the file comment
    return *p;
}

size_t defaultThreads()
{
    if (const char* env = std::getenv("VELKOR_THREADS"); env && *env) return parseThreadCount(env, "VELKOR_THREADS");
    return std::min(usableCores(), kDefaultThreadCap);
}

}  // namespace

size_t usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
    return std::max(1, CPU_COUNT(&set));
}

namespace {

// The one range of a thread count: 1 to kMaxThreads (0 too where it means
// "the default").
size_t checkedThreadCount(size_t n, const std::string& given, bool zeroAllowed)
{
    if ((n == 0 && !zeroAllowed) || n > kMaxThreads)
        throw hz::Error(error_id::readThreads,
                        given + ": give a whole number of threads from 1 to " + std::to_string(kMaxThreads));
    return n;
}

}  // namespace

size_t parseThreadCount(const std::string& text, const std::string& what)
{
    size_t value = 0;
    bool digits = !text.empty() && text.size() <= 4;
    for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return checkedThreadCount(digits ? value : 0, what + " '" + text + "'", false);
}

namespace {
thread_local size_t callThreads = 0;
}  // namespace

size_t setCallThreads(size_t n)
{
    checkedThreadCount(n, "threads=" + std::to_string(n), true);
    const size_t previous = callThreads;
    callThreads = n;
    return previous;
}

size_t poolThreads()
{
    if (callThreads) return callThreads;
    Pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        if (p.chosenThreads) return p.chosenThreads;
    }
    return defaultThreads();
}

void setPoolThreads(size_t n)
{
    checkedThreadCount(n, "threads=" + std::to_string(n), true);
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.chosenThreads = n;
    p.returned.notify_all();
}

InstanceLease::~InstanceLease()
{
    if (!module_) return;
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.idle.push_back(module_);
    --p.lent;
    p.returned.notify_one();
}

InstanceLease borrowInstance()
{
    const hz::Module& first = loadedModule();  // throws when the module cannot be loaded
    const size_t limit = poolThreads();
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    if (p.instances.empty()) {
        p.instances.push_back(&first);
        p.idle.push_back(&first);
    }
    for (;;) {
        if (p.lent < limit && !p.idle.empty()) {
            const hz::Module* m = p.idle.back();
            p.idle.pop_back();
            ++p.lent;
            return InstanceLease(m);
        }
        if (p.lent < limit && p.instances.size() < limit && !p.copiesFailed) {
            ++p.lent;  // the new instance is this caller's
            lock.unlock();
            try {
                const hz::Module* made = new hz::Module(hz::Module::loadInstance(loadedModulePath()));
                lock.lock();
                p.instances.push_back(made);
                return InstanceLease(made);
            } catch (const hz::Error&) {
                lock.lock();
                --p.lent;
                p.copiesFailed = true;  // go on with the instances there are
                continue;
            }
        }
        p.returned.wait(lock);
    }
}

namespace {
// Set on a thread while it runs a task of runParallel: a runParallel inside
// such a task (a JPEG stripe's blocks, a split read inside an ordered
// read's stripe) runs on that thread, so a read never has more threads than
// its count.
thread_local bool inParallelTask = false;
}  // namespace

void runParallel(size_t count, const std::function<void(size_t)>& task)
{
    const size_t threads = inParallelTask ? 1 : std::min(count, poolThreads());
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::atomic<size_t> firstFailure{count};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto work = [&] {
        const bool outer = inParallelTask;
        inParallelTask = true;
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            if (i > firstFailure.load()) continue;
            try {
                task(i);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (i < firstFailure.load()) {
                    firstFailure = i;
                    failure = std::current_exception();
                }
            }
        }
        inParallelTask = outer;
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    const size_t inherited = callThreads;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back([&work, inherited] {
            callThreads = inherited;
            work();
        });
    work();
    for (std::thread& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velkor_embed
