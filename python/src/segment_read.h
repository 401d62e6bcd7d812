// python/src/segment_read.h
//
// velkor.read's one call: an image segment of a NITF file read through the
// embedding layer, so a masked image whose blocks are omitted or reordered
// is read in block runs (embed/block_runs.h) and apply_lut gives the
// values of the image's lookup tables (embed/lut.h).
// Relies on: embed/block_runs.h, embed/lut.h, python/src/module_call.h.
#pragma once

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "python/src/module_call.h"

namespace velkor_python {

// `rows` and `cols` are the module's inclusive axis records (dicts of
// start, incr and stop, as velkor._region gives them). Refuses a file whose
// data ends before the image's blocks (nitf:truncated) unless
// allowTruncated, and an image without LUTs when applyLut (nitf:lut).
// After the read the file is checked (embed/file_identity.h) against
// `expected` (a record of openImage) or, when that is None, against its
// identity at this call's own header read.
pybind11::array readSegment(const std::string& path, int image, pybind11::dict rows, pybind11::dict cols,
                            ByteOrder order, bool allowTruncated, bool applyLut,
                            pybind11::handle expected = pybind11::none());

}  // namespace velkor_python
