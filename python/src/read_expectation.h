// python/src/read_expectation.h
//
// The embedding layer's record of a file's identity and of the bytes a read
// needs (embed/file_identity.h) as a plain Python tuple, so it travels with
// each task of a dask graph (pickled to worker processes) and is checked in
// the chunk's read, long after the headers were read.
// A reader would get wrong: the tuple's order is fixed here and nowhere
// else; Python code only passes it along.
#pragma once

#include <pybind11/pybind11.h>

#include "embed/file_identity.h"

namespace velkor_python {

pybind11::tuple expectationTuple(const velkor_embed::ReadExpectation& expected);

// TypeError when `tuple` is not one made by expectationTuple.
velkor_embed::ReadExpectation expectationFrom(pybind11::handle tuple);

}  // namespace velkor_python
