// python/src/nitf_info.h
//
// What the header reader knows about a NITF file, as Python dicts: the
// whole description of the file (velkor.info), and the ten layout fields of
// one segment ready to be passed to the module.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "describe/record.h"

namespace velkor_python {

// A record as the Python values json.loads gives for its JSON text (a path
// that is not UTF-8 excepted: it keeps its bytes, as Python file names do).
// Holds the GIL, giving it up for a moment now and then.
pybind11::object toPython(const velkor_embed::Record& record);

// The file's description (describe/describe.h) as a dict. Throws nitf::Error
// for a file the header reader rejects. The headers are read and described
// with the GIL released.
pybind11::dict fileInfo(const std::string& path);

// The layout of image `image` (1-based) as the module takes it. Throws
// nitf::Error when there is no such segment, when the module cannot read
// it, and (unless `allowTruncated`) when the file ends before its blocks:
// a header that claims a huge image must not make a tiny file allocate it.
pybind11::dict layoutOf(const std::string& path, int image, bool allowTruncated);

}  // namespace velkor_python
