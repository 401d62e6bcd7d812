// fuzz/cli_fuzzer.cpp
//
// libFuzzer target: the command-line tool's --rows/--cols text and layout
// JSON, and the module called with what they become (fuzz/cli_case.h).
// Any broken promise aborts, so the fuzzer keeps the input as a crash.
#include "fuzz/cli_case.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::abortOnBrokenPromise(fuzzing::checkCliInput(fuzzing::fuzzedModule(), data, size));
    return 0;
}
