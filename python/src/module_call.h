// python/src/module_call.h
//
// One call of the module from Python: the inputs built from Python values,
// the call made with the GIL released, and the output handed to numpy
// without a copy. The output's storage is taken over from the host array and
// owned by a capsule that is the numpy array's base, so the memory is
// released when the last array viewing it is.
#pragma once

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "embed/call.h"

namespace velkor_python {

// How whole-byte samples of 16, 32 and 64 bits are handed back. The module
// copies them as stored; `storedBigEndian` says how the file stores them
// (NITF always big-endian). `toNative` swaps them in place to the machine's
// order; otherwise the dtype carries the stored order. Samples unpacked
// from packed widths are native already and never swapped.
struct OrderChoice {
    bool toNative = true;
    bool storedBigEndian = true;
};

// Parses "native" / "file" and "big" / "little"; ValueError otherwise.
OrderChoice byteOrderOf(const std::string& byteorder, const std::string& stored);

// The module file to load on the first call; set once at import.
void setModulePath(const std::string& path);

// Calls the module with `layout` and, unless it is None, `region`.
// Throws hz::Error carrying the call's identifier when the call fails.
pybind11::array callModule(pybind11::handle layout, pybind11::handle region, OrderChoice order);

// The dtype the module gives for this bit depth and pixel type (the numbers
// as the layout holds them), or None when there is none. Used where the
// element type is needed without reading any pixel: empty selections and
// lazy arrays.
pybind11::object dtypeFor(double bitsPerSample, double pixelType, OrderChoice order);

}  // namespace velkor_python
