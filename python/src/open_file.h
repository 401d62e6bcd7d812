// python/src/open_file.h
//
// velkor.open's one parse of a file: the description of every image
// segment (the record velkor.info gives) and, for each, its layout or the
// refusal that stops it, and the truncation refusal a read of the whole
// image would meet. Handed to Python as JSON text, which json.loads turns
// into the same values info() gives.
// Relies on: embed/describe.h, nitf/header.h.
#pragma once

#include <string>

namespace velkor_python {

// {"images": [{"description": {...}, "layout": {...} | null,
//              "refusal": [identifier, message] | null,
//              "truncation": [identifier, message] | null}, ...]}.
// Throws nitf::Error for a file the header reader rejects.
std::string openFileRecord(const std::string& path);

}  // namespace velkor_python
