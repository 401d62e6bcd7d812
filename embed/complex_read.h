// embed/complex_read.h
//
// Complex pixels, read on top of the read request: an image whose bands
// are pairs (ISUBCAT I and Q, in-phase and quadrature; M and P, amplitude
// and phase; or two bands of no such category, taken as I and Q), and a
// PVTYPE C image, whose 64- or 128-bit samples the module cannot read as
// such: it is read as its float halves (NBPP / 2 bits, twice the columns,
// or twice the bands of a pixel-interleaved image of several bands) and
// the halves are joined here. The module's contract is untouched.
// I/Q of 32-bit floats give complex64 (and read with no copy in order C);
// integer pairs become float32 parts; 64-bit floats give complex128.
// Amplitude/phase bytes give A * exp(i * 2 * pi * P / 256), A the SICD
// XML's amplitude table at M when the file's XML has one, else M.
// A reader would get wrong: the bands of a complex read count complex
// bands (pairs), not the stored bands a plain read counts.
#pragma once

#include <cstdint>

#include "embed/segment_read.h"

namespace velkor_embed {

enum class ComplexForm { Stored, InPhaseQuadrature, AmplitudePhase };

struct ComplexBands {
    ComplexForm form = ComplexForm::Stored;
    uint32_t count = 0;  // complex bands of the output
};

// PVTYPE C: read as complex whether or not complex output is asked for.
bool isStoredComplex(const nitf::ImageSegment& image);

// How the image's bands make complex samples: nitf::Error read:complexBands
// naming why they do not (an odd band count, I without Q, M without P, a
// 1-bit image, amplitude/phase bands that are not 8-bit unsigned).
ComplexBands complexBandsOf(const nitf::ImageSegment& image);

// The request read as complex samples (the caller's `complex` and
// `applyLut` are not looked at: a complex read has no LUT colours): shape
// (rows, cols, complex bands), or (bands, rows, cols) in MemoryOrder::Bands.
// Throws what readSegment throws, read:complexBands, and read:sicdXml when
// amplitude/phase pixels need a table from XML that cannot be read.
OrderedArray readComplex(const OpenedSegment& segment, const SegmentRead& request);

}  // namespace velkor_embed
