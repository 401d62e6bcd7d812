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

}  // namespace velkor_python
