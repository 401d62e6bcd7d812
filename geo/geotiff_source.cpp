// geo/geotiff_source.cpp
//
// See geotiff_writer.h (geoTiffSourceOf). Linked into the tool as well as
// into velkor_geo.so and velkorembed: in the tool the footprint is decoded
// through its forwarder (geo_forwarders.cpp), elsewhere directly.
// A reader would get wrong: this is the one place a written image's
// footprint is decoded; the writer never parses IGEOLO itself.
#include "geo/geotiff_writer.h"

namespace velkor_embed {

GeoTiffSource geoTiffSourceOf(const std::string& path, const nitf::NitfFile& file, int imageNumber)
{
    GeoTiffSource s;
    s.path = path;
    s.file = &file;
    s.image = &nitf::imageNumber(file, imageNumber);
    s.footprint = footprint::imageFootprint(*s.image, file.header.version == "NITF 2.0");
    s.rpc = nitf::rpcCoefficientsOf(s.image->tres);
    return s;
}

}  // namespace velkor_embed
