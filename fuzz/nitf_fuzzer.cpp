// fuzz/nitf_fuzzer.cpp
//
// libFuzzer target: the NITF header reader on whole files held in memory,
// and the module on the segments it calls readable (fuzz/nitf_case.h).
// Any broken promise aborts, so the fuzzer keeps the input as a crash.
#include "fuzz/fuzz_target.h"
#include "fuzz/nitf_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::abortOnBrokenPromise(fuzzing::checkNitfFile(fuzzing::fuzzedModule(), data, size));
    return 0;
}
