// fuzz/module_fuzzer.cpp
//
// libFuzzer target: the built module (its tapped build, whose file calls
// can be made to fail), loaded through the host runtime the way a host
// loads it, called with a layout, a region and a file made from each input
// (fuzz/module_case.h). Any broken promise aborts, so the
// fuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "fuzz/module_case.h"

namespace {

const hz::Module& module()
{
    static const hz::Module m = hz::Module::load(VELKOR_MODULE_PATH);
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzing::Workspace workspace;
    const fuzzing::ModuleCase c = fuzzing::decodeModuleCase(data, size);
    const fuzzing::Verdict verdict = fuzzing::runModuleCase(module(), c, workspace);
    if (!verdict.failure.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", verdict.failure.c_str());
        std::abort();
    }
    return verdict.ran ? 0 : -1;
}
