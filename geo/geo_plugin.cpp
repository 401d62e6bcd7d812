// geo/geo_plugin.cpp
//
// The entry point of velkor_geo.so (see geo_library.h): the table of the
// real footprint and GeoTIFF functions linked into the library.
// A reader would get wrong: the library's link (geo_plugin.map) keeps every
// other symbol local, so these pointers are the library's own functions,
// never the tool's forwarders of the same names.
#include "geo/geo_library.h"

extern "C" __attribute__((visibility("default"))) const velkor_embed::GeoLibraryEntries* velkor_geo_entries()
{
    using namespace velkor_embed;
    static const GeoLibraryEntries entries{
        .version = kGeoLibraryVersion,
        .decodeFootprint = &footprint::decodeFootprint,
        .parseTiffCompression = &parseTiffCompression,
        .parseOverviewResampling = &parseOverviewResampling,
        .checkTileSize = &checkTileSize,
        .writeGeoTiff = &writeGeoTiff,
        .writeGeoTiffFile = &writeGeoTiffFile,
        .pixelMapOf = &geotiff::pixelMapOf,
        .windowOfBounds = &geotiff::windowOfBounds,
    };
    return &entries;
}
