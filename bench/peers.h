// bench/peers.h
//
// What the module is measured against: a plain sequential read of the same
// bytes (into a reused buffer, and into a fresh buffer of the output's size
// mapped the way the host runtime maps a large output), a fresh output
// array created and first touched, and GDAL's RasterIO of the same window.
// Each returns the seconds its timed part took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bench/bench_images.h"

namespace bench {

// Anonymous memory aligned to 2 MiB, with MADV_HUGEPAGE when asked: what
// the host runtime gives a large output array. Unmapped on destruction.
class FreshMemory {
public:
    FreshMemory(size_t bytes, bool hugePages);
    ~FreshMemory();
    FreshMemory(const FreshMemory&) = delete;
    FreshMemory& operator=(const FreshMemory&) = delete;
    uint8_t* data() const { return data_; }
    size_t bytes() const { return bytes_; }

private:
    void* base_ = nullptr;
    size_t length_ = 0;
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// pread of every range into one reused buffer of `bufferBytes`.
double plainReadReused(int fd, const Ranges& ranges, std::vector<uint8_t>& buffer);
// The same reads landing one after another in fresh memory of
// `outputBytes` (wrapping when more is read than the output holds); pages
// of the output the reads did not reach are touched, so every page of the
// output is faulted in as a fresh output array's are.
double plainReadFresh(int fd, const Ranges& ranges, size_t outputBytes);
// A fresh array of `bytes` (hz::makeNumeric, uint8) written once, a byte
// per 4 KiB page; or the same with raw memory, hugepages on or off.
double createAndTouchArray(size_t bytes);
double createAndTouchMemory(size_t bytes, bool hugePages);

// Opens the file with GDAL, reads the window (decimated through the buffer
// size) into fresh output-sized memory, closes it. `check` verifies the
// values GDAL returns against the pattern (untimed): empty when right.
double gdalRead(const BenchImage&, const Window&, std::string* check = nullptr);

}  // namespace bench
