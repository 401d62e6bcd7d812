// python/src/open_file.h
//
// velkor.open's one parse of a file: the description of every image
// segment (the record velkor.info gives) and, for each, its layout or the
// refusal that stops it, and the truncation refusal a read of the whole
// image would meet. Handed to Python as dicts made straight from the
// description's records: the same values info() gives.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace velkor_python {

// (images, segments). images holds one dict per image segment:
//   {"description": {...}, "layout": {...} | None,
//    "refusal": [identifier, message] | None,
//    "truncation": [identifier, message] | None}
// segments holds, per image with a layout, the Segment its reads go through
// (python/src/segment_call.h), which checks the file against the headers
// read here after every read, so a file changed after the open never reads
// as zeros; None for the others. The headers are read and described with
// the GIL released. Throws nitf::Error for a file the header reader rejects.
pybind11::tuple openFileRecord(const std::string& path);

}  // namespace velkor_python
