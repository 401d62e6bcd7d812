// geo/sample_format.cpp
//
// See sample_format.h.
#include "geo/sample_format.h"

#include <tiffio.h>

namespace velkor_embed::geotiff {

SampleFormat formatFor(ElementType type, uint16_t depth)
{
    SampleFormat f;
    f.kind = type.kind == ElementKind::Logical ? ElementKind::Unsigned : type.kind;
    f.bytes = type.bytes;
    f.significant = depth;
    f.fileBits = depth == 1 ? 1 : static_cast<uint16_t>(8 * type.bytes);
    return f;
}

SampleFormat complexFormatFor(ElementType part)
{
    SampleFormat f;
    f.kind = ElementKind::Float;
    f.complex = true;
    f.bytes = 2 * part.bytes;
    f.fileBits = f.significant = static_cast<uint16_t>(8 * f.bytes);
    return f;
}

uint16_t sampleFormatTag(const SampleFormat& f)
{
    if (f.complex) return SAMPLEFORMAT_COMPLEXIEEEFP;
    return f.kind == ElementKind::Float    ? SAMPLEFORMAT_IEEEFP
           : f.kind == ElementKind::Signed ? SAMPLEFORMAT_INT
                                           : SAMPLEFORMAT_UINT;
}

uint16_t compressionTag(TiffCompression c)
{
    switch (c) {
    case TiffCompression::None: return COMPRESSION_NONE;
    case TiffCompression::Deflate: return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::Zstd: return COMPRESSION_ZSTD;
    case TiffCompression::Lzw: return COMPRESSION_LZW;
    }
    return COMPRESSION_NONE;
}

uint16_t predictorFor(TiffCompression c, const SampleFormat& f)
{
    if (c == TiffCompression::None || f.fileBits == 1 || f.complex) return PREDICTOR_NONE;
    return f.kind == ElementKind::Float ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
}

}  // namespace velkor_embed::geotiff
