// geo/complex_tiff.cpp
//
// See complex_tiff.h. Strips of about a MiB; a file past 2 GiB is BigTIFF.
#include "geo/complex_tiff.h"

#include <algorithm>

#include "files/output_file.h"
#include "geo/tiff_io.h"

namespace velkor_embed {

// Wraps the array's own bytes in strips without copying or reordering samples; a throw at any step
// leaves before the commit at the end.
void writeComplexTiffFile(const OrderedArray& a, TiffCompression compression, const std::string& destination)
{
    if (!a.complex || a.fortran || a.shape.size() != 3)
        geotiff::fail("a complex TIFF is written from complex samples in order C (rows, cols, bands)");
    geotiff::initialiseTiff();
    const size_t rows = a.shape[0], cols = a.shape[1], bands = a.shape[2];
    // type.bytes is the size of one component, so a sample takes twice that: 4 gives 8 bytes,
    // tagged below as 16 * 4 = 64 bits.
    const size_t pixelBytes = 2 * a.type.bytes * bands;
    const size_t rowBytes = pixelBytes * cols;
    const uint64_t total = uint64_t(rowBytes) * rows;
    velkor_files::OutputFile out(destination);
    // The total counts uncompressed bytes, so a file that compresses well below 2 GiB can still be
    // BigTIFF.
    geotiff::TiffHandle handle(out.descriptor(), total > (uint64_t(1) << 31) ? "w8" : "w");
    TIFF* tif = handle.tif();
    // With rows of 8000 bytes, 1048576 / 8000 gives 131 rows per strip; a row longer than a MiB
    // gets a strip to itself, and a small image is one strip.
    const auto rowsPerStrip = static_cast<uint32_t>(std::clamp<size_t>((size_t(1) << 20) / rowBytes, 1, rows));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(bands));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(16 * a.type.bytes));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_COMPLEXIEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // Whatever is not None, Zstd or Lzw is written as Deflate.
    const uint16_t scheme = compression == TiffCompression::None   ? COMPRESSION_NONE
                            : compression == TiffCompression::Zstd ? COMPRESSION_ZSTD
                            : compression == TiffCompression::Lzw  ? COMPRESSION_LZW
                                                                   : COMPRESSION_ADOBE_DEFLATE;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    const auto* data = static_cast<const uint8_t*>(a.storage.data());
    // The last strip may be short: 300 rows at 131 per strip give 131, 131 and 38.
    for (size_t first = 0, strip = 0; first < rows; first += rowsPerStrip, ++strip) {
        const size_t count = std::min<size_t>(rowsPerStrip, rows - first);
        if (TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(strip), const_cast<uint8_t*>(data + first * rowBytes),
                                  static_cast<tmsize_t>(count * rowBytes)) < 0)
            geotiff::failTiff("strip " + std::to_string(strip) + " of " + destination + " could not be written");
    }
    // Closing comes before the commit because libtiff writes the directory when it finishes the
    // file.
    handle.close();
    out.commit();
}

}  // namespace velkor_embed
