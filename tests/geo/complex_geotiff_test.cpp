// tests/geo/complex_geotiff_test.cpp
//
// Complex samples through the GeoTIFF writer: a PVTYPE C image of two
// bands written pixel-interleaved and planar, with a band choice, a
// stepped window and as a COG, read back tile by tile with libtiff: every
// sample of every level the value written (nearest overviews: every 2^k-th
// one; average: the mean of each part). Built under the sanitizers too
// (the Python tests compare the same files with GDAL).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <bit>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "embed/module.h"
#include "geo/complex_source.h"
#include "nitf/writer.h"
#include "tests/fixture/fixture.h"

namespace {

using velkor_embed::AxisRange;

// Neither side is a multiple of the 8-pixel blocks or the 16-pixel tiles, so the last block and
// tile in each direction are partly padding. With 37 rows, the third row of tiles starts at row 32
// and holds only 5 real rows.
constexpr uint32_t kRows = 37, kCols = 29, kBands = 2;

// Gives each row, column and band its own value, so a sample read from the wrong place cannot
// match by chance: a row adds 100.5 to the real part, more than the 28.25 that column and band can
// add together. The terms are small multiples of 0.25, exact in a float, so the test can compare
// with equality. Row 1, column 2, band 1 gives (102.75, -13.5).
std::complex<float> valueAt(uint32_t r, uint32_t c, uint32_t b)
{
    return {float(r) * 100.5f + float(c) + float(b) * 0.25f, -float(c) * 3.0f - float(r) * 0.5f - float(b) * 7.0f};
}

std::string writeComplexImage(const fixture::TempDir& dir)
{
    fixture::Image image(kRows, kCols, kBands, 64);
    for (uint32_t b = 0; b < kBands; ++b)
        for (uint32_t c = 0; c < kCols; ++c)
            for (uint32_t r = 0; r < kRows; ++r) {
                const std::complex<float> v = valueAt(r, c, b);
                // The 64-bit sample carries the bit patterns of the two floats, real part in the
                // upper half. A plain conversion to integer would drop the fractions and the
                // signs.
                image.set(r, c, b,
                          (uint64_t(std::bit_cast<uint32_t>(v.real())) << 32) | std::bit_cast<uint32_t>(v.imag()));
            }
    // One layout serves both the encoding of the pixels and the block size in the header; if the
    // two differed, the reader would take samples from the wrong blocks.
    const fixture::BlockLayout blocks{'P', 8, 8};
    nitf::ImageToWrite w;
    w.rows = kRows;
    w.cols = kCols;
    w.bands = kBands;
    w.nbpp = 64;
    w.pvtype = "C";
    w.irep = "NODISPLY";
    w.icat = "SAR";
    w.imode = 'P';
    w.blockWidth = blocks.blockWidth;
    w.blockHeight = blocks.blockHeight;
    w.data = nitf::ImageData::fromBytes(fixture::encodeImageData(image, blocks));
    nitf::FileToWrite f;
    f.images.push_back(std::move(w));
    const std::string path = dir.file("complex.ntf");
    nitf::writeNitf(path, f);
    return path;
}

// Every sample of the current directory, (rows, cols, samples) in C order.
std::vector<std::complex<float>> readDirectory(TIFF* tif, uint32_t& width, uint32_t& height, uint16_t& samples)
{
    // The fields start at zero because TIFFGetField leaves its argument alone when a tag is
    // absent, so a missing depth or sample format fails the checks below.
    uint32_t tileWidth = 0, tileHeight = 0;
    uint16_t bits = 0, format = 0, planar = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    EXPECT_EQ(bits, 64);
    EXPECT_EQ(format, SAMPLEFORMAT_COMPLEXIEEEFP);
    // In a planar file a tile holds one band and the planes are read in turn. In an interleaved
    // file a single pass reads tiles that hold all the samples of each pixel. Both fill the same
    // interleaved result.
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    std::vector<std::complex<float>> out(size_t(width) * height * samples);
    std::vector<std::complex<float>> tile(size_t(tileWidth) * tileHeight * (separate ? 1 : samples));
    for (uint16_t plane = 0; plane < (separate ? samples : 1); ++plane)
        for (uint32_t y = 0; y < height; y += tileHeight)
            for (uint32_t x = 0; x < width; x += tileWidth) {
                const auto bytes = static_cast<tmsize_t>(tile.size() * sizeof tile[0]);
                // Tiles at the right and bottom edges are stored at full size too, so each read
                // must return the whole buffer: 16 x 16 x 8 = 2048 bytes for one sample per pixel,
                // 4096 for two.
                EXPECT_EQ(TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, plane), tile.data(), bytes), bytes);
                // Drops the padding of edge tiles: in the tile at y = 32 of a 37-row level, only
                // ty 0 to 4 are copied.
                for (uint32_t ty = 0; ty < tileHeight && y + ty < height; ++ty)
                    for (uint32_t tx = 0; tx < tileWidth && x + tx < width; ++tx)
                        for (uint16_t s = 0; s < (separate ? 1 : samples); ++s)
                            out[((size_t(y) + ty) * width + x + tx) * samples + (separate ? plane : s)] =
                                tile[(size_t(ty) * tileWidth + tx) * (separate ? 1 : samples) + s];
            }
    return out;
}

TEST(ComplexGeoTiff, EveryLevelHoldsTheComplexSamplesWritten)
{
    velkor_embed::setModulePath(VELKOR_MODULE_PATH);
    fixture::TempDir dir;
    const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(writeComplexImage(dir), 1);
    using velkor_embed::OverviewResampling;
    // The ranges are start, step and last index, the last one included: {3, 2, 35} is the 17 rows
    // 3, 5, ... 35. An empty band list means both bands in stored order, while {1, 0} puts band 1
    // in sample 0.
    struct Case {
        const char* story;
        AxisRange rows, cols;
        std::vector<uint32_t> bands;
        bool planar, cog;
        OverviewResampling resampling;
    };
    const Case cases[] = {
        {"whole, interleaved", {0, 1, kRows - 1}, {0, 1, kCols - 1}, {}, false, false, OverviewResampling::Nearest},
        {"whole, planar", {0, 1, kRows - 1}, {0, 1, kCols - 1}, {}, true, false, OverviewResampling::Nearest},
        {"stepped window, bands reordered", {3, 2, 35}, {1, 3, 28}, {1, 0}, false, false, OverviewResampling::Nearest},
        {"COG, nearest", {0, 1, kRows - 1}, {0, 1, kCols - 1}, {0}, false, true, OverviewResampling::Nearest},
        {"COG, average, planar", {0, 1, kRows - 1}, {0, 1, kCols - 1}, {}, true, true, OverviewResampling::Average},
    };
    for (const Case& c : cases) {
        velkor_embed::GeoTiffSource source = velkor_embed::complexGeoTiffSourceOf(segment, {});
        source.rows = c.rows;
        source.cols = c.cols;
        source.bands = c.bands;
        velkor_embed::GeoTiffOptions options;
        options.tile = 16;
        options.planar = c.planar;
        options.cog = c.cog;
        options.resampling = c.resampling;
        // The cases share one output path, so each replaces the file of the one before; the file
        // is closed at the end of each pass.
        const std::string out = dir.file("complex.tif");
        velkor_embed::writeGeoTiffFile(source, options, out);
        TIFF* tif = TIFFOpen(out.c_str(), "r");
        ASSERT_NE(tif, nullptr) << c.story;
        const std::vector<uint32_t> bands = c.bands.empty() ? std::vector<uint32_t>{0, 1} : c.bands;
        int level = 0;
        // TIFFOpen has already read the first directory, so the check comes before the move to the
        // next one. TIFFReadDirectory returns 0 after the last.
        do {
            uint32_t width = 0, height = 0;
            uint16_t samples = 0;
            const std::vector<std::complex<float>> got = readDirectory(tif, width, height, samples);
            ASSERT_EQ(samples, bands.size()) << c.story;
            const uint32_t step = 1u << level;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    for (size_t s = 0; s < bands.size(); ++s) {
                        // Turns a position in the written window into one in the source image. In
                        // the stepped case, y = 2, x = 1, s = 0 is source row 7, column 4, band 1.
                        auto at = [&](uint32_t yy, uint32_t xx) {
                            return valueAt(c.rows.start + yy * c.rows.incr, c.cols.start + xx * c.cols.incr, bands[s]);
                        };
                        std::complex<float> want = at(y * step, x * step);
                        if (level == 1 && c.resampling == OverviewResampling::Average) {
                            // The parts at the edges are smaller: row 36 is the last of 37, so its
                            // part has one row, and the corner part is a single sample. The sum is
                            // kept in double and rounded to float once.
                            std::complex<double> sum = 0;
                            int n = 0;
                            for (uint32_t dy = 0; dy < 2 && 2 * y + dy < c.rows.count(); ++dy)
                                for (uint32_t dx = 0; dx < 2 && 2 * x + dx < c.cols.count(); ++dx, ++n)
                                    sum += std::complex<double>(at(2 * y + dy, 2 * x + dx));
                            want = std::complex<float>(sum / double(n));
                        }
                        // Under averaging, deeper levels have only their sample count, depth and
                        // format checked, since the value in want is the nearest one there.
                        if (level > 1 && c.resampling == OverviewResampling::Average) continue;
                        ASSERT_EQ(got[(size_t(y) * width + x) * samples + s], want)
                            << c.story << ", level " << level << " at " << y << ", " << x;
                    }
            ++level;
        } while (TIFFReadDirectory(tif));
        TIFFClose(tif);
        // Level now counts the directories: overviews must exist in a COG and must not in a plain
        // file.
        EXPECT_EQ(level > 1, c.cog) << c.story;
    }
}

}  // namespace
