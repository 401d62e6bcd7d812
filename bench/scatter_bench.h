// bench/scatter_bench.h
//
// The scatter alone, in memory: the per-sample routines against the run
// forms the traversals use, over every block of an image whose output
// already exists and has been touched. Shows what the fast path gains
// without the file reads around it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace bench {

using RegisterTimed = void (*)(const std::string& name, uint64_t bytes, int iterations, std::function<double()> run);
using MedianOf = double (*)(const std::string& name);

void registerScatterBenchmarks(bool quick, RegisterTimed registerTimed);
void printScatterSummary(MedianOf medianOf);

}  // namespace bench
