// python/src/ordered_call.h
//
// velkor.read's path for a memory order other than the module's, or a band
// list: the embedding layer reads in stripes and converts in C++, and the
// final array goes to numpy without a further copy.
// Relies on: embed/ordered_read.h, pybind11.
#pragma once

#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace velkor_python {

// `layout` is the dict of ten fields velkor's layout() gives; `rows` and
// `cols` are (start, incr, stop) inclusive with at least one position;
// `bands` 0-based (empty: every band); order "F", "C" or "bands";
// byteorder "native" or "file"; `stripeBytes` the output bytes per
// stripe (0: the default; tests make it small to cross stripe edges).
// `path` not empty: the headers of image `image` are read to learn whether
// its mask omits blocks (then read in block runs). `expected`, unless None,
// is open_image's record of the file, checked once the read is done.
pybind11::array readOrdered(const pybind11::dict& layout, const std::vector<uint32_t>& rows,
                            const std::vector<uint32_t>& cols, const std::vector<uint32_t>& bands,
                            const std::string& order, const std::string& byteorder, uint64_t stripeBytes,
                            const std::string& path, int image, pybind11::handle expected);

}  // namespace velkor_python
