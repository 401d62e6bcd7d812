// geo/geotiff_writer.h
//
// One image segment (or a window, a step, a band choice of it) written as a
// tiled GeoTIFF or a cloud-optimized GeoTIFF through libtiff and libgeotiff,
// for the tool's `read -o OUT.tif` and Python's to_geotiff. Windows of one
// row of tiles by a group of tile columns are read from the module and
// compressed on the pool, at most two per thread in flight, and written in
// order, so the memory is about a row of tiles per thread, never the image.
// A COG's directories are written first and its tiles appended as they
// are compressed, smallest overview first and the chip last; nearest
// overviews are stepped reads of the chip, average ones are reduced level by
// level into unnamed temporary files beside the output first.
// The header facts go into GDAL's metadata XML tag with GDAL's NITF names,
// the footprint as GCPs (or a geotransform when it is an exact affine grid),
// an RPC00B TRE as the RPC coefficient tag, all moved to the chip's pixels.
// Relies on: libtiff, libgeotiff, embed/pool.h, embed/block_runs.h,
// describe/describe.h, PROJ-free UTM codes (EPSG 326zz/327zz).
// A reader would get wrong: depths that are not 8, 16, 32 or 64 bits are
// stored widened (NBITS recorded in the metadata XML) except 1-bit, which is
// stored as 1-bit; the samples themselves are never scaled. A one-band
// image with one or three LUTs is written as a palette image whose colour
// map holds them (the samples stay the indices).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "embed/inputs.h"
#include "nitf/header.h"

namespace velkor_embed {

enum class TiffCompression { None, Deflate, Zstd, Lzw };
enum class OverviewResampling { Nearest, Average };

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
    AxisRange rows, cols;             // at least one position each
    std::vector<uint32_t> bands;      // 0-based; empty: every band
    std::function<void()> afterRead;  // run after each strip's module call (the caller's checks)
};

// "none", "deflate", "zstd", "lzw"; "nearest", "average"; a tile side that
// is a multiple of 16 from 16 to 4096. hz::Error "velkor:geotiff" otherwise.
TiffCompression parseTiffCompression(const std::string& text);
OverviewResampling parseOverviewResampling(const std::string& text);
void checkTileSize(int64_t tile);

// Writes the GeoTIFF to `fd`, an empty file open for reading and writing.
// `progress` (may be null) gets the fraction done after each batch. The
// file is a BigTIFF when its tiles, uncompressed, every level counted, take
// more than 3 GiB (a margin below the classic format's 4 GiB of offsets);
// $VELKOR_BIGTIFF_ABOVE (bytes) replaces that threshold, so that tests can
// reach the BigTIFF path with small files.
// Throws hz::Error for a failed read, "velkor:geotiff" for a failed write.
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
