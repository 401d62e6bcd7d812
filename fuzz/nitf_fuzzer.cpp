// fuzz/nitf_fuzzer.cpp
//
// libFuzzer target: the NITF header reader on whole files held in memory,
// and the module on the segments it calls readable (fuzz/nitf_case.h).
// Any broken promise aborts, so the fuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "fuzz/nitf_case.h"

namespace {

const hz::Module& module()
{
    static const hz::Module m = hz::Module::load(VELKOR_MODULE_PATH);
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string failure = fuzzing::checkNitfFile(module(), data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
