// python/src/numpy_array.h
//
// The one hand-over of a read's elements to numpy: the storage is taken
// over without a copy and owned by a capsule that is the array's base, so
// the memory is released when the last array viewing it is.
// A reader would get wrong: a 1-bit read's storage holds one byte per
// sample (0 or 1), which numpy's bool takes as it is.
#pragma once

#include <pybind11/numpy.h>

#include "embed/ordered_read.h"

namespace velkor_python {

// The dtype of elements of this type whose bytes are in `order`.
pybind11::dtype dtypeOf(layout_contract::ElementType type, layout_contract::ByteOrder order);

// The array as numpy sees it: its shape, in Fortran or C order as it was
// read, owning the storage from now on.
pybind11::array toNumpy(velkor_embed::OrderedArray&& array);

}  // namespace velkor_python
