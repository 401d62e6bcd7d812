// bench/bench_images.h
//
// The benchmark's images and reads: NITF files written into a temporary
// folder from the fixture's self-describing pattern, the module's two inputs
// for each read, the file byte ranges the module reads for a window, and
// the check of a read against the pattern (done before anything is timed).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/host_runtime.h"
#include "tests/fixture/fixture.h"

namespace bench {

struct BenchImage {
    std::string name;  // e.g. "rgb8-B"
    std::string path;
    char mode = 'B';
    uint32_t rows = 0, cols = 0, bands = 0;
    unsigned bits = 8;
    uint32_t block = 256;     // square blocks
    uint64_t dataOffset = 0;  // first block's byte in the file
    fixture::DataLayout layout;
};

// Rows row0 .. row0 + rows - 1 and the same for columns, every incr-th of
// each. `whole` reads call the module without a region input.
struct Window {
    std::string name;
    uint32_t row0 = 0, rows = 0, col0 = 0, cols = 0, incr = 1;
    bool whole = false;
};

Window wholeImage(const BenchImage&);
Window decimated(const BenchImage&, uint32_t incr);
Window window(const std::string& name, uint32_t row0, uint32_t col0, uint32_t size);

// Writes a NITF file with one uncompressed image segment holding the
// pattern, in `mode` with square blocks of `block` pixels.
BenchImage makeBenchImage(const std::string& dir, const std::string& name, char mode, uint32_t rows, uint32_t cols,
                          uint32_t bands, unsigned bits, uint32_t block);

// Bytes of one output element for a depth (1 to 8 bits: 1, ... 64 bits: 8).
unsigned elementWidth(unsigned bits);
uint64_t outputRows(const Window&);
uint64_t outputCols(const Window&);
uint64_t outputBytes(const BenchImage&, const Window&);

hz::Array layoutInput(const BenchImage&);
hz::Array regionInput(const Window&);

// (file offset, length) of every byte range the module reads for the
// window, in file order, neighbours merged.
std::vector<std::pair<uint64_t, uint64_t>> rangesRead(const BenchImage&, const Window&);
uint64_t bytesRead(const BenchImage&, const Window&);

// Empty when every element of `output` holds the pattern sample it should
// (whole-byte samples in the file's big-endian order); otherwise what the
// first wrong element is.
std::string checkOutput(const hzArray& output, const BenchImage&, const Window&);

}  // namespace bench
