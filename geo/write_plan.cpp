// geo/write_plan.cpp
//
// See write_plan.h.
#include "geo/write_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "embed/block_runs.h"
#include "embed/complex_read.h"
#include "embed/lut.h"
#include "geo/gdal_metadata.h"
#include "geo/tiff_io.h"
#include "host/layout_contract.h"
#include "runtime/host_runtime.h"

namespace velkor_embed::geotiff {
namespace {

// The TIFF colour map of a one-band image with one table (grey) or three
// (red, green, blue), when its samples are stored as unsigned integers of
// at most 16 bits (the depths a TIFF palette indexes); empty otherwise.
// Entries the tables do not give are black, as a read through the tables
// gives them.
std::vector<uint16_t> colourMapOf(const nitf::ImageSegment& image, size_t bandsWritten, const SampleFormat& f)
{
    const ColourTables tables = colourTablesOf(image);
    // Logical samples arrive here as Unsigned, so a 1-bit image can have a palette too.
    if (bandsWritten != 1 || (tables.count != 1 && tables.count != 3) || f.kind != ElementKind::Unsigned) return {};
    if (f.fileBits > 16) return {};
    // One entry for each value a sample can take: 8 bits give 256 entries a channel and a map of
    // 768, all red first, then green, then blue.
    const size_t size = size_t(1) << f.fileBits;
    std::vector<uint16_t> map(3 * size, 0);
    for (size_t channel = 0; channel < 3; ++channel) {
        // A single table serves all three channels, which makes the colours grey.
        const size_t table = tables.count == 3 ? channel : 0;
        // The smaller of the two sizes bounds the loop, so neither the map nor the tables are
        // overrun. Multiplying by 257 spreads 8 bits over 16: 0 stays 0, 128 becomes 32896 and 255
        // becomes 65535.
        for (size_t i = 0; i < std::min<size_t>(size, tables.entries); ++i)
            map[channel * size + i] = uint16_t(tables.bytes[table * tables.entries + i] * 257);
    }
    return map;
}

// The samples' format by the published rule; an image the module refuses
// is read for one pixel, so the failure is the module's own.
SampleFormat sampleFormatOf(const GeoTiffSource& source)
{
    const nitf::ImageSegment& image = *source.image;
    if (source.complexRead) {
        // Start and stop are the same, so the probe reads just the chip's first row and column;
        // the type it returns stands for the whole chip.
        const OrderedArray probe =
            source.complexRead({source.rows.start, 1, source.rows.start}, {source.cols.start, 1, source.cols.start});
        if (!probe.complex) fail("the complex read of image " + std::to_string(image.number) + " gave real samples");
        return complexFormatFor(probe.type);
    }
    const auto bits = static_cast<uint16_t>(image.nbpp);
    const nitf::Layout layout = nitf::layoutFor(source.path, image);
    const OutputClassChoice choice = outputClassFor(bits, toField16(layout.pixelType));
    // The usual path: the format follows from the depth and pixel type, with no pixel read.
    if (choice.refusal == OutputRefusal::None) return formatFor(*elementTypeOf(choice.classId), bits);
    const AxisRange one{source.rows.start, 1, source.rows.start};
    const AxisRange oneCol{source.cols.start, 1, source.cols.start};
    // An error raised by this read passes to the caller unchanged. If the read succeeds, the type
    // it returned decides the format.
    const ModuleOutput probe = readSegmentRegion(source.path, image, one, oneCol);
    return formatFor(*probe.type, bits);
}

// Red, green and blue by IREPBAND in the first three bands written: a TIFF
// of photometric RGB (the rest extra samples), as for an IREP RGB image.
bool firstThreeAreRgb(const nitf::ImageSegment& image, const std::vector<uint32_t>& bands)
{
    if (bands.size() < 3) return false;
    static const char* const kRgb[3] = {"R", "G", "B"};
    for (size_t k = 0; k < 3; ++k) {
        // A band without an entry in bandInfo answers no instead of being read past the end.
        if (bands[k] >= image.bandInfo.size()) return false;
        // Trailing spaces are padding, so "R " matches "R".
        std::string code = image.bandInfo[bands[k]].irepband;
        while (!code.empty() && code.back() == ' ') code.pop_back();
        if (code != kRgb[k]) return false;
    }
    return true;
}

// The pad value of a masked image as the number the samples hold (signed
// depths sign-extended, floats from their bits); empty without a pad code.
std::string nodataText(const nitf::ImageSegment& image, const SampleFormat& f)
{
    // An empty text makes setDirectoryFields leave the nodata tag out.
    if (!image.mask.present || image.mask.tpxcdlnth == 0) return {};
    const uint64_t pattern = padValue(image);
    const unsigned bits = std::min(image.nbpp, 64u);
    char text[40];
    if (f.kind == ElementKind::Float && bits == 32) {
        // The pattern is the float's own bits, so it is copied, not converted. Nine significant
        // digits (17 for a double) bring back the same value when the text is parsed.
        float v;
        const auto word = static_cast<uint32_t>(pattern);
        std::memcpy(&v, &word, 4);
        std::snprintf(text, sizeof text, "%.9g", double(v));
    } else if (f.kind == ElementKind::Float && bits == 64) {
        double v;
        std::memcpy(&v, &pattern, 8);
        std::snprintf(text, sizeof text, "%.17g", v);
    } else if (f.kind == ElementKind::Signed && bits > 0 && bits < 64 && (pattern >> (bits - 1) & 1)) {
        // A set top bit means a negative value, so 2^bits is taken off: at 12 bits the pattern
        // 4095 gives 4095 - 4096 = -1.
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(pattern) - (1LL << bits));
    } else {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(pattern));
    }
    return text;
}

}  // namespace

TileChoice chooseTiles(uint32_t asked, bool planar, uint32_t bands, size_t sampleBytes, uint64_t budget)
{
    // The side is halved and rounded down to a multiple of 16, which TIFF requires of tiles, until
    // one tile of all bands fits the budget. With 200 bands of 4 bytes and a budget of 64 MiB, a
    // 512 tile takes 209,715,200 bytes and a 256 tile 52,428,800, so 256 is chosen. From 240 the
    // next side is 112, since 120 is no multiple of 16.
    TileChoice c{asked, planar};
    const uint64_t pixel = uint64_t(bands) * sampleBytes;
    auto tileBytes = [&](uint32_t side) { return uint64_t(side) * side * pixel; };
    while (c.tile > 16 && tileBytes(c.tile) > budget) c.tile = std::max<uint32_t>(16, c.tile / 2 / 16 * 16);
    // Planar is forced only when shrinking was not enough; a layout asked for as planar is never
    // turned back.
    if (tileBytes(c.tile) > budget) c.planar = true;
    return c;
}

Plan makePlan(const GeoTiffSource& source, const GeoTiffOptions& options, uint64_t bigTiffAbove)
{
    const nitf::ImageSegment& image = *source.image;
    Plan p;
    // The plan keeps a pointer, so the source must outlive it.
    p.source = &source;
    p.options = options;
    p.imageBands = source.complexRead ? complexBandsOf(image).count : image.bands;
    p.bands = source.bands;
    // An empty list asks for all bands, in order.
    if (p.bands.empty())
        for (uint32_t b = 0; b < p.imageBands; ++b) p.bands.push_back(b);
    // Indices count from 0 and the message from 1. The check comes before the indices are used to
    // look up colours or metadata.
    for (uint32_t b : p.bands)
        if (b >= p.imageBands) fail("band " + std::to_string(b + 1) + " does not exist");
    // SamplesPerPixel is a 16-bit field; this limit is also what makes the narrowing casts of the
    // band count lossless.
    if (p.bands.size() > 65535)
        fail(std::to_string(p.bands.size()) + " bands: a TIFF holds at most 65535 samples per pixel");
    // Settled before the tiles, whose size depends on the bytes per sample.
    p.format = sampleFormatOf(source);
    const auto bandCount = static_cast<uint32_t>(p.bands.size());
    const TileChoice tiles = chooseTiles(options.tile, options.planar, bandCount, p.format.bytes, kWindowBytes);
    // From here p.options holds what is really written and may differ from `options`. The levels
    // and the tile layout must be built from p.options, or their tile counts would disagree with
    // the file.
    p.options.tile = tiles.tile;
    p.options.planar = tiles.planar;
    p.levels = planLevels(source.cols.count(), source.rows.count(), p.options.tile, p.options.cog);
    p.tiles.tile = p.options.tile;
    p.tiles.samplesPerTile = p.options.planar ? 1 : static_cast<uint16_t>(bandCount);
    p.tiles.format = p.format;
    p.tiles.compression = compressionTag(options.compression);
    p.tiles.predictor = predictorFor(options.compression, p.format);
    if (firstThreeAreRgb(image, p.bands) && p.format.kind == ElementKind::Unsigned && p.format.fileBits >= 8)
        p.photometric = PHOTOMETRIC_RGB;
    p.colourMap = colourMapOf(image, bandCount, p.format);
    // Samples of a palette image are indices, and the mean of indices 2 and 4 is 3, an unrelated
    // colour. Overviews therefore take the nearest pixel whatever was asked. This cannot clash
    // with RGB above, as a colour map needs exactly one band and RGB at least three.
    if (!p.colourMap.empty()) {
        p.photometric = PHOTOMETRIC_PALETTE;
        p.options.resampling = OverviewResampling::Nearest;
    }
    const uint32_t footprintRows = source.imageRows ? source.imageRows : image.nrows;
    p.geo = georeferenceOf(source.footprint, source.rpc, footprintRows, image.ncols, source.rows, source.cols);
    // Built after the photometric is final, because the metadata takes it as an input.
    p.metadata = gdalMetadataXml(source.file->header, image, p.format, BandsWritten{p.bands, p.photometric});
    p.nodata = nodataText(image, p.format);
    // Compressed sizes are not known yet, so whole uncompressed tiles of all levels are added up,
    // packed samples at their full element size. A level of 2 x 2 tiles of 512 with one band of
    // one byte counts 1,048,576 bytes. The sum is in 64 bits, as the first factor is widened
    // before the products.
    uint64_t total = 0;
    for (const Level& l : p.levels)
        total += uint64_t(l.tilesAcross) * l.tilesDown * p.options.tile * p.options.tile * bandCount * p.format.bytes;
    p.bigTiff = total > bigTiffAbove;
    return p;
}

void setDirectoryFields(TIFF* tif, const Plan& p, size_t level)
{
    const Level& l = p.levels[level];
    const auto spp = static_cast<uint16_t>(p.bands.size());
    // Marks an overview, so that readers do not take it for another image.
    if (level > 0) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.options.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    // Grey and palette images have one colour sample. TIFF wants the others declared as extra:
    // five bands with RGB give two extras, three grey bands also two.
    const uint16_t colourSamples = p.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (spp > colourSamples) {
        std::vector<uint16_t> extra(spp - colourSamples, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    }
    setCodecFields(tif, p.tiles);
    if (p.photometric == PHOTOMETRIC_PALETTE) {
        // After BitsPerSample: libtiff copies 2^BitsPerSample entries of each channel.
        const size_t size = p.colourMap.size() / 3;
        // The map's three equal runs are passed as separate red, green and blue pointers.
        TIFFSetField(tif, TIFFTAG_COLORMAP, p.colourMap.data(), p.colourMap.data() + size,
                     p.colourMap.data() + 2 * size);
    }
    // Written at every level, since overviews can hold pad pixels too.
    if (!p.nodata.empty()) TIFFSetField(tif, kGdalNodataTag, p.nodata.c_str());
    // Georeferencing and the GDAL metadata go into the first directory only.
    if (level > 0) return;
    writeGeoreference(tif, p.geo);
    TIFFSetField(tif, kGdalMetadataTag, p.metadata.c_str());
}

}  // namespace velkor_embed::geotiff
