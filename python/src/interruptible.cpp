// python/src/interruptible.cpp
//
// See interruptible.h. The checkpoint throws a type of its own that is not
// a std::exception, so no handler on the way out takes it for an error of
// the work's and rewords it; whatever the work ends with, a raised handler
// is what Python sees.
#include "python/src/interruptible.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "embed/pool.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

struct Interrupted {};

// How often the calling thread looks for signals: short enough that Ctrl-C
// feels immediate, long enough that taking the GIL costs nothing.
constexpr std::chrono::milliseconds kSignalLook{20};

}  // namespace

void runInterruptibly(const std::function<void(const std::function<void()>& checkpoint)>& work)
{
    const size_t callThreads = velkor_embed::setCallThreads(0);
    velkor_embed::setCallThreads(callThreads);
    std::atomic<bool> stop{false};
    const std::function<void()> checkpoint = [&stop] {
        if (stop.load(std::memory_order_relaxed)) throw Interrupted{};
    };
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::exception_ptr failure;
    std::optional<py::error_already_set> raised;
    {
        py::gil_scoped_release unlocked;
        std::thread worker([&] {
            velkor_embed::setCallThreads(callThreads);
            try {
                work(checkpoint);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(m);
            finished = true;
            cv.notify_one();
        });
        std::unique_lock lock(m);
        while (!cv.wait_for(lock, kSignalLook, [&] { return finished; })) {
            if (raised) continue;  // stopping: wait for the work to unwind
            lock.unlock();
            {
                py::gil_scoped_acquire held;
                if (PyErr_CheckSignals() != 0) {
                    raised.emplace();  // takes the handler's exception out of the thread state
                    stop = true;
                }
            }
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    if (raised) throw std::move(*raised);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velkor_python
