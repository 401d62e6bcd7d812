// fuzz/fuzz_target.h
//
// What every fuzz target shares: the module it calls (loaded once per
// process) and how a broken promise ends the run, an abort that makes
// libFuzzer keep the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "embed/module.h"
#include "runtime/host_runtime.h"

namespace fuzzing {

inline const hz::Module& fuzzedModule() { return velkor_embed::moduleAt(VELKOR_MODULE_PATH); }

inline void abortOnBrokenPromise(const std::string& failure)
{
    if (failure.empty()) return;
    std::fprintf(stderr, "broken promise: %s\n", failure.c_str());
    std::abort();
}

}  // namespace fuzzing
