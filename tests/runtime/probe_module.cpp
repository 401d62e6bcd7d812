// tests/runtime/probe_module.cpp
//
// A module that does what its first input (a text) says, so the runtime's
// accounting, raising and call serialization can be watched:
//   "leak"   allocate two blocks and an extra array, free none, return an array
//   "raise"  allocate, then raise an error of the catalogue
//   "sleep"  note entry and exit around a pause, to show calls never overlap
#include <atomic>
#include <chrono>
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
    } else {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inside.fetch_sub(1);
        outputs[0] = hzCreateNumericArray_730(2, dims, hzDOUBLE_CLASS, hzREAL);
    }
    hzFree(what);
}
