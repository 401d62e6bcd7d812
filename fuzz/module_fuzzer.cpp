// fuzz/module_fuzzer.cpp
//
// libFuzzer target: the built module (its tapped build, whose file calls
// can be made to fail), loaded through the host runtime the way a host
// loads it, called with a layout, a region and a file made from each input
// (fuzz/module_case.h). Any broken promise aborts, so the
// fuzzer keeps the input as a crash.
#include "fuzz/fuzz_target.h"
#include "fuzz/module_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzzing::Workspace workspace;
    const fuzzing::ModuleCase c = fuzzing::decodeModuleCase(data, size);
    const fuzzing::Verdict verdict = fuzzing::runModuleCase(fuzzing::fuzzedModule(), c, workspace);
    fuzzing::abortOnBrokenPromise(verdict.failure);
    return verdict.ran ? 0 : -1;
}
