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
    f.fileBits = static_cast<uint16_t>(8 * type.bytes);
    // Unsigned depths short of their element are stored packed at their own
    // depth (BitsPerSample 1, 3, 12...), where GDAL and rasterio read NBITS.
    if (depth == 1 || (f.kind == ElementKind::Unsigned && depth > 1 && depth < f.fileBits && depth < 32))
        f.fileBits = depth;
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
    // Differencing works on whole bytes of 8 to 64 bits; packed depths go
    // without, and libtiff's predictors know no complex layout.
    if (c == TiffCompression::None || f.complex || f.fileBits != 8 * f.bytes) return PREDICTOR_NONE;
    return f.kind == ElementKind::Float ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
}

}  // namespace velkor_embed::geotiff
