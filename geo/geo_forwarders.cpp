// geo/geo_forwarders.cpp
//
// The tool's definitions of footprint.h's, geotiff_writer.h's and
// map_coordinates.h's (pixelMapOf, windowOfBounds) functions:
// each loads velkor_geo.so on first use (geo_library.h) and calls the real
// function there, so only the commands that need a footprint or a GeoTIFF
// map PROJ, GeographicLib, libtiff and libgeotiff.
// A reader would get wrong: this file is linked into the tool only; every
// other program links footprint.cpp and geotiff_writer.cpp themselves, and
// linking both would define these functions twice.
#include "geo/geo_library.h"

namespace footprint {

Footprint decodeFootprint(char icords, std::string_view igeolo, bool nitf20)
{
    return velkor_embed::geoLibrary().decodeFootprint(icords, igeolo, nitf20);
}

}  // namespace footprint

namespace velkor_embed {

TiffCompression parseTiffCompression(const std::string& text) { return geoLibrary().parseTiffCompression(text); }

OverviewResampling parseOverviewResampling(const std::string& text)
{
    return geoLibrary().parseOverviewResampling(text);
}

void checkTileSize(int64_t tile) { geoLibrary().checkTileSize(tile); }

void writeGeoTiff(const GeoTiffSource& source, const GeoTiffOptions& options, int fd,
                  const std::function<void(double)>& progress)
{
    geoLibrary().writeGeoTiff(source, options, fd, progress);
}

void writeGeoTiffFile(const GeoTiffSource& source, const GeoTiffOptions& options, const std::string& destination,
                      const std::function<void(double)>& progress)
{
    geoLibrary().writeGeoTiffFile(source, options, destination, progress);
}

namespace geotiff {

PixelMap pixelMapOf(const footprint::Footprint& f, const std::optional<nitf::RpcCoefficients>& rpc, uint32_t imageRows,
                    uint32_t imageCols)
{
    return geoLibrary().pixelMapOf(f, rpc, imageRows, imageCols);
}

PixelWindow windowOfBounds(const PixelMap& m, const std::array<double, 4>& bounds, const std::string& crs,
                           double height)
{
    return geoLibrary().windowOfBounds(m, bounds, crs, height);
}

}  // namespace geotiff

}  // namespace velkor_embed
