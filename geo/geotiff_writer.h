// geo/geotiff_writer.h
//
// One image segment (or a window, a step, a band choice of it) written as a
// tiled GeoTIFF or a cloud-optimized GeoTIFF through libtiff and libgeotiff,
// for the tool's `read -o OUT.tif` and Python's to_geotiff. Windows of one
// row of tiles by a group of tile columns (and of bands) are read from the
// module and compressed on the pool, at most two per thread in flight, and
// written in order; a window holds a few MB whatever the image's width or
// band count (geo/write_plan.h), never the image.
// The parts: sample formats (sample_format.h), the levels and the 2 x 2
// reduction (overview_levels.h), the georeference (georeferencing.h), GDAL's
// metadata tag (gdal_metadata.h), the plan (write_plan.h), windows and
// their encoding (level_windows.h, level_encoding.h, tile_encoder.h), the
// plain and COG files (plain_pipeline.h, cog_pipeline.h), libtiff I/O
// (tiff_io.h).
// The header facts go into GDAL's metadata XML tag with GDAL's NITF names
// (and each band's colour interpretation and ISUBCAT), the pad value into
// GDAL's nodata tag, the footprint as a geotransform when its corners make a
// grid (geotransform_fit.cpp) else as GCPs, an RPC00B TRE as the RPC
// coefficient tag, all moved to the chip's pixels.
// Complex samples (a complex read, a SICD) are written by the same writer,
// SampleFormat 6 of 64 or 128 bits, each window read through the source's
// complexRead; their overviews are nearest, or average: the mean of the
// real parts and of the imaginary parts apart, as GDAL averages them.
// A reader would get wrong: unsigned depths that are not 8, 16, 32 or 64
// bits are stored packed at their own depth (BitsPerSample 12, as GDAL reads
// NBITS), signed ones widened with NBITS in the metadata XML; the samples
// themselves are never scaled. A one-band
// image with one or three LUTs is written as a palette image whose colour
// map holds them (the samples stay the indices), and its overviews are
// nearest whatever resampling is asked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <optional>

#include "embed/inputs.h"
#include "embed/ordered_read.h"
#include "geo/footprint.h"
#include "nitf/header.h"
#include "nitf/rpc.h"

namespace velkor_embed {

enum class TiffCompression { None, Deflate, Zstd, Lzw };
enum class OverviewResampling { Nearest, Average, Cubic };

struct GeoTiffOptions {
    uint32_t tile = 512;  // a multiple of 16
    TiffCompression compression = TiffCompression::Deflate;
    bool planar = false;  // one plane per band; else pixel-interleaved
    bool cog = false;
    OverviewResampling resampling = OverviewResampling::Nearest;
    std::string scratchDirectory;  // where average overviews are spilled (the output's folder); empty: "."
};

struct GeoTiffSource {
    std::string path;  // the NITF file
    const nitf::NitfFile* file = nullptr;
    const nitf::ImageSegment* image = nullptr;
    footprint::Footprint footprint;            // the image's, decoded: where the pixels lie
    std::optional<nitf::RpcCoefficients> rpc;  // the image's RPC00B model, when it has one
    AxisRange rows, cols;                      // at least one position each
    std::vector<uint32_t> bands;               // 0-based; empty: every band
    std::function<void()> afterRead;           // run after each module call (the caller's checks)
    // Complex samples: when set, every window is read through this (rows and
    // columns of the image, order C, every complex band, the machine's byte
    // order) in place of the module, and `bands` count complex bands.
    std::function<OrderedArray(const AxisRange& rows, const AxisRange& cols)> complexRead;
    // The rows of the whole image the footprint covers, when more than
    // `image`'s (a SICD split over segments, `image` its first); 0: image's.
    uint32_t imageRows = 0;
};

// The source record of image `imageNumber` (1-based) of `file`, read from
// `path`: the file, the image, its footprint and RPC model filled in; the
// window, bands and checks are the caller's. nitf:imageNumber when there is
// no such image.
GeoTiffSource geoTiffSourceOf(const std::string& path, const nitf::NitfFile& file, int imageNumber);

// "none", "deflate", "zstd", "lzw"; "nearest", "average", "cubic"; a tile side that
// is a multiple of 16 from 16 to 4096. hz::Error "geo:geotiff" otherwise.
TiffCompression parseTiffCompression(const std::string& text);
OverviewResampling parseOverviewResampling(const std::string& text);
void checkTileSize(int64_t tile);

// Writes the GeoTIFF to `fd`, an empty file open for reading and writing.
// `progress` (may be null) gets the fraction done after each batch. The
// file is a BigTIFF when its tiles, uncompressed, every level counted, take
// more than 3 GiB (a margin below the classic format's 4 GiB of offsets);
// $VELKOR_BIGTIFF_ABOVE (bytes) replaces that threshold, so that tests can
// reach the BigTIFF path with small files.
// Throws hz::Error for a failed read, "geo:geotiff" for a failed write.
void writeGeoTiff(const GeoTiffSource& source, const GeoTiffOptions& options, int fd,
                  const std::function<void(double)>& progress = {});

// The same into `destination` through the atomic output file
// (files/output_file.h): nothing appears there unless the write completes,
// and the file has the umask's mode. An exception from `progress` or from
// source.afterRead stops the write and discards it. An empty
// scratchDirectory becomes the destination's folder.
void writeGeoTiffFile(const GeoTiffSource& source, const GeoTiffOptions& options, const std::string& destination,
                      const std::function<void(double)>& progress = {});

}  // namespace velkor_embed
