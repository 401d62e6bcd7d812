// tests/runtime/probe_module.cpp
//
// A module that does what its first input (a text) says, so the runtime's
// accounting, raising and call serialization can be watched:
//   "leak"   allocate two blocks and an extra array, free none, return an array
//   "raise"  allocate, then raise an error of the catalogue
//   "sleep"  note entry and exit around a pause, to show calls never overlap
//   "meet"   count in, then wait up to 2 s for 4 calls to be inside at once
//            (the counter is the caller's, its address in $PROBE_MEETING);
//            returns 1 when they met, 0 when they did not
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/errors.h"
#include "host/hz.h"

namespace {
std::atomic<int> inside{0};
std::atomic<int> overlaps{0};
}  // namespace

extern "C" HZ_EXPORT int probeOverlaps() { return overlaps.load(); }

extern "C" HZ_EXPORT void tovFunction(int, hzArray* outputs[], int, const hzArray* inputs[])
{
    char* what = hzArrayToString(inputs[0]);
    const size_t dims[2] = {2, 3};
    if (std::strcmp(what, "leak") == 0) {
        hzMalloc(100);
        hzMalloc(28);
        hzCreateNumericArray_730(2, dims, hzUINT8_CLASS, hzREAL);
        outputs[0] = hzCreateNumericArray_730(2, dims, hzDOUBLE_CLASS, hzREAL);
    } else if (std::strcmp(what, "raise") == 0) {
        hzMalloc(64);
        velkor::memoryAllocation err(12345);
        hzErrMsgId(err);
    } else if (std::strcmp(what, "meet") == 0) {
        auto* count = reinterpret_cast<std::atomic<int>*>(std::strtoull(std::getenv("PROBE_MEETING"), nullptr, 16));
        count->fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (count->load() < 4 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        outputs[0] = hzCreateNumericArray_730(2, dims, hzDOUBLE_CLASS, hzREAL);
        static_cast<double*>(elementStorage(outputs[0]))[0] = count->load() >= 4 ? 1 : 0;
    } else {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inside.fetch_sub(1);
        outputs[0] = hzCreateNumericArray_730(2, dims, hzDOUBLE_CLASS, hzREAL);
    }
    hzFree(what);
}
