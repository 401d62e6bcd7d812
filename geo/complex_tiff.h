// geo/complex_tiff.h
//
// `-o OUT.tif` of complex samples: a strip TIFF whose samples are complex
// floats (SampleFormat 6, 64 bits for complex64, 128 for complex128), one
// sample per complex band, pixel-interleaved, written into an atomic
// output file. No georeferencing or overviews: those are the GeoTIFF
// writer's, for real samples.
// A reader would get wrong: the array must be in order C (rows, cols,
// bands): the strips are its bytes as they are.
#pragma once

#include <string>

#include "embed/ordered_read.h"
#include "geo/geotiff_writer.h"

namespace velkor_embed {

// Throws "geo:geotiff" for an array that is not complex or not in order C,
// and for a failed write.
void writeComplexTiffFile(const OrderedArray& array, TiffCompression compression, const std::string& destination);

}  // namespace velkor_embed
