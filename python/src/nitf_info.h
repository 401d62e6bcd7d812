// python/src/nitf_info.h
//
// What the header reader knows about a NITF file, as Python objects: the
// whole description of the file (velkor.info), and any record of the
// description (describe/record.h) as the values json.loads would give.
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

}  // namespace velkor_python
