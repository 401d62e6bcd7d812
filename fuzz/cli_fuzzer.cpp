// fuzz/cli_fuzzer.cpp
//
// libFuzzer target: the command-line tool's --rows/--cols text and layout
// JSON, and the module called with what they become (fuzz/cli_case.h).
// Any broken promise aborts, so the fuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "fuzz/cli_case.h"

namespace {

const hz::Module& module()
{
    static const hz::Module m = hz::Module::load(VELKOR_MODULE_PATH);
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string failure = fuzzing::checkCliInput(module(), data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
