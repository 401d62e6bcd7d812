// python/src/geotiff_call.cpp
//
// See geotiff_call.h.
#include "python/src/geotiff_call.h"

#include <optional>

#include "embed/file_identity.h"
#include "geo/geotiff_writer.h"
#include "python/src/read_expectation.h"

namespace py = pybind11;

namespace velkor_python {

void writeGeoTiff(const std::string& path, int image, const std::string& output, const std::vector<uint32_t>& rows,
                  const std::vector<uint32_t>& cols, const std::vector<uint32_t>& bands, int tile,
                  const std::string& compress, bool planar, bool cog, const std::string& resampling,
                  py::handle expected)
{
    velkor_embed::GeoTiffOptions options;
    velkor_embed::checkTileSize(tile);
    options.tile = static_cast<uint32_t>(tile);
    options.compression = velkor_embed::parseTiffCompression(compress);
    options.planar = planar;
    options.cog = cog;
    options.resampling = velkor_embed::parseOverviewResampling(resampling);
    std::optional<velkor_embed::ReadExpectation> check;
    if (!expected.is_none()) check = expectationFrom(expected);
    py::gil_scoped_release unlocked;
    const velkor_embed::RecordedNitf recorded = velkor_embed::readNitfRecorded(path);
    velkor_embed::GeoTiffSource source = velkor_embed::geoTiffSourceOf(path, recorded.file, image);
    source.rows = {rows.at(0), rows.at(1), rows.at(2)};
    source.cols = {cols.at(0), cols.at(1), cols.at(2)};
    source.bands = bands;
    if (check) source.afterRead = [&check] { velkor_embed::checkFileUnchanged(*check); };
    velkor_embed::writeGeoTiffFile(source, options, output);
}

}  // namespace velkor_python
