// fuzz/fuzz_target.h
//
// What every fuzz target shares: the module it calls (loaded once per
// process) and how a broken promise ends the run, an abort that makes
// libFuzzer keep the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/host_runtime.h"

namespace fuzzing {

inline const hz::Module& fuzzedModule()
{
    static const hz::Module m = hz::Module::load(VELKOR_MODULE_PATH);
    return m;
}

inline void abortOnBrokenPromise(const std::string& failure)
{
    if (failure.empty()) return;
    std::fprintf(stderr, "broken promise: %s\n", failure.c_str());
    std::abort();
}

}  // namespace fuzzing
