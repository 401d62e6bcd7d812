// python/src/nitf_info.h
//
// What the header reader knows about a NITF file, as Python objects: the
// whole description of the file (velkor.info), and the ten layout fields of
// one segment ready to be passed to the module, with the record a later
// read checks the file against.
// Relies on: describe/describe.h, nitf/header.h, pybind11.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace velkor_python {

// The file's description (describe/describe.h) as a dict. Throws nitf::Error
// for a file the header reader rejects.
pybind11::dict fileInfo(const std::string& path);

// The layout of image `image` (1-based) as the module takes it, and the
// record a later read checks the file against (python/src/read_expectation.h):
// the file's identity when its headers were read, and the end of the
// image's data. Headers are read with the GIL released. Throws nitf::Error
// when there is no such segment, when the module cannot read it, and
// (unless `allowTruncated`) when the file ends before its blocks: a header
// that claims a huge image must not make a tiny file allocate it.
pybind11::tuple openImage(const std::string& path, int image, bool allowTruncated);

}  // namespace velkor_python
