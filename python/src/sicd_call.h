// python/src/sicd_call.h
//
// velkor.open(f).sicd and velkor.read(f, image="sicd"): the file's SICD
// segments opened as one image (embed/sicd_image.h) and read as complex
// samples, rows joined over the segments a window meets.
// A reader would get wrong: the Sicd object keeps the headers read when it
// was opened; a file changed since then fails its reads as a segment's do.
#pragma once

#include <pybind11/pybind11.h>

namespace velkor_python {

// Registers velkor._velkor.Sicd, open_sicd and read_sicd.
void defineSicdCalls(pybind11::module_& m);

}  // namespace velkor_python
