// python/src/open_file.h
//
// velkor.open's one parse of a file: the description of every image
// segment (the record velkor.info gives) and, for each, its layout or the
// refusal that stops it, and the truncation refusal a read of the whole
// image would meet. Handed to Python as JSON text, which json.loads turns
// into the same values info() gives.
// Relies on: describe/describe.h, nitf/header.h.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace velkor_python {

// (record, expectations). record is JSON text:
//   {"images": [{"description": {...}, "layout": {...} | null,
//                "refusal": [identifier, message] | null,
//                "truncation": [identifier, message] | null}, ...]}
// expectations holds, per image with a layout, the pair of read records
// (strict, allow_truncated) that every later read of the open file checks,
// so that a file changed after the open never reads as zeros; None for the
// others. The headers are read with the GIL released. Throws nitf::Error
// for a file the header reader rejects.
pybind11::tuple openFileRecord(const std::string& path);

}  // namespace velkor_python
