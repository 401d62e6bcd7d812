// python/src/pixel_map_call.h
//
// Image.xy, Image.index and read(bounds=...): the image's map between
// pixels and ground (geo/map_coordinates.h), made once per Image from the
// headers velkor.open read, and the conversions of whole lists of points
// in one call.
// A reader would get wrong: positions cross this boundary pixel-is-area
// ((col + 0.5, row + 0.5) is a pixel's centre); rasterio's offsets and
// rounding are applied in Python (python/velkor/_file.py).
#pragma once

#include <pybind11/pybind11.h>

namespace velkor_python {

// Registers velkor._velkor.PixelMap, pixel_map, ground_of, pixel_of and window_of_bounds.
void definePixelMapCalls(pybind11::module_& m);

}  // namespace velkor_python
