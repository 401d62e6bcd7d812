// python/src/segment_call.h
//
// Python's reads of an image segment: velkor.read, velkor.open's images
// and the dask chunks all open a Segment (the headers read once, kept in
// C++) and call read() with it, which makes the embedding layer's one read
// request (embed/segment_read.h). The headers and the read run with the
// GIL released.
// A reader would get wrong: a Segment opened with a read record (a dask
// chunk's, pickled from the process that built the graph) checks the file
// against that record, not against the file it found, so a file changed
// since the graph was built fails instead of reading as other pixels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "embed/segment_read.h"

namespace velkor_python {

struct Segment {
    velkor_embed::OpenedSegment opened;
    uint64_t neededEndAtLeast = 0;  // from the read record it was opened with
};

// Registers velkor._velkor.Segment, open_segment and read.
void defineSegmentCalls(pybind11::module_& m);

}  // namespace velkor_python
