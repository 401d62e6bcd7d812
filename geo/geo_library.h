// geo/geo_library.h
//
// The coordinate and TIFF code (footprint decoding with PROJ and
// GeographicLib, the GeoTIFF writer with libtiff and libgeotiff) as a
// library the tool loads only when a command needs it, velkor_geo.so, so
// that its start and its other commands map none of those libraries. The
// library exports one C function, velkor_geo_entries, giving the table
// below; the tool's forwarders (geo_forwarders.cpp) define footprint.h's
// and geotiff_writer.h's functions by calling through it. Python, the tests
// and the fuzzers link the real functions in and never load the library.
// Where it is found: $VELKOR_GEO_LIBRARY when set (only there: a missing
// file it names is an error), else beside the executable, in ../lib and
// ../lib/velkor, and last the build tree's copy.
// A reader would get wrong: the library has no copy of the embedding
// layer or of files/; its pool, module, description and output file calls
// resolve to the tool's own (exported by the tool's link), so there is one
// pool, one module and one table of temporary files for the signal handler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geo/footprint.h"
#include "geo/geotiff_writer.h"
#include "geo/map_coordinates.h"

namespace velkor_embed {

// Increased whenever the table or a record it passes changes (2: the
// footprint's UTM corners, the writer's typed footprint and RPC; 3: the
// pixel map, the window of an area and the complex TIFF writer; the
// footprint's source, IGEOLO or BLOCKA; 4: complex samples through the
// GeoTIFF writer, the complex TIFF writer gone); a library built from
// other sources than the tool is refused.
inline constexpr uint32_t kGeoLibraryVersion = 4;

struct GeoLibraryEntries {
    uint32_t version;
    footprint::Footprint (*decodeFootprint)(char icords, std::string_view igeolo, bool nitf20);
    TiffCompression (*parseTiffCompression)(const std::string& text);
    OverviewResampling (*parseOverviewResampling)(const std::string& text);
    void (*checkTileSize)(int64_t tile);
    void (*writeGeoTiff)(const GeoTiffSource& source, const GeoTiffOptions& options, int fd,
                         const std::function<void(double)>& progress);
    void (*writeGeoTiffFile)(const GeoTiffSource& source, const GeoTiffOptions& options, const std::string& destination,
                             const std::function<void(double)>& progress);
    geotiff::PixelMap (*pixelMapOf)(const footprint::Footprint& f, const std::optional<nitf::RpcCoefficients>& rpc,
                                    uint32_t imageRows, uint32_t imageCols);
    geotiff::PixelWindow (*windowOfBounds)(const geotiff::PixelMap& m, const std::array<double, 4>& bounds,
                                           const std::string& crs, double height);
};

// The places looked at, in order.
std::vector<std::string> geoLibraryCandidates();

// The loaded library's table, loaded on the first call and kept for the
// life of the process. hz::Error "geo:library" naming the file when
// it is not found, does not load or is of another build (tried again on
// the next call).
const GeoLibraryEntries& geoLibrary();

}  // namespace velkor_embed

extern "C" const velkor_embed::GeoLibraryEntries* velkor_geo_entries();
