// geo/sample_format.h
//
// How the samples of a GeoTIFF are stored: the TIFF sample format and bits
// per sample from the element type the module returns, the compression tag
// and the predictor that goes with it.
// A reader would get wrong: a depth that is not 8, 16, 32 or 64 bits is
// stored widened to its element (the depth kept as `significant`, which the
// metadata records as NBITS), except 1-bit, which stays 1-bit; the samples
// themselves are never scaled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geo/geotiff_writer.h"
#include "host/layout_contract.h"

namespace velkor_embed::geotiff {

struct SampleFormat {
    ElementKind kind = ElementKind::Unsigned;
    size_t bytes = 1;          // in memory and, but for 1-bit, in the file
    uint16_t fileBits = 8;     // BitsPerSample: the element's, or an unsigned depth below 32 packed
    uint16_t significant = 8;  // the image's depth (NBITS when less than fileBits)
    bool complex = false;      // Float parts, real then imaginary: `bytes` and fileBits count both
};

// The format of samples of `type` from an image of `depth` bits (NBPP).
// Logical (1-bit) output is given as Unsigned of one byte. An unsigned depth
// below its element's width and below 32 is stored packed at that depth.
SampleFormat formatFor(ElementType type, uint16_t depth);
// Complex samples of two `part`s (4 or 8 bytes): 64 or 128 bits.
SampleFormat complexFormatFor(ElementType part);

// SAMPLEFORMAT_UINT, _INT, _IEEEFP or _COMPLEXIEEEFP.
uint16_t sampleFormatTag(const SampleFormat& f);
uint16_t compressionTag(TiffCompression c);
// 2 (horizontal differencing) for integers, 3 for floats, 1 (none) for
// packed samples (1-bit, 12-bit...), complex samples (libtiff's
// predictors know no complex layout) or no compression.
uint16_t predictorFor(TiffCompression c, const SampleFormat& f);

}  // namespace velkor_embed::geotiff
