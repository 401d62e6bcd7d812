// python/src/geotiff_call.cpp
//
// See geotiff_call.h.
#include "python/src/geotiff_call.h"

#include "embed/complex_read.h"
#include "embed/file_identity.h"
#include "geo/complex_source.h"
#include "geo/gdal_metadata.h"
#include "geo/geotiff_writer.h"
#include "nitf/header.h"
#include "python/src/interruptible.h"

namespace py = pybind11;

namespace velkor_python {

namespace {

// Called before the interruptible work starts, so the option strings are parsed on the calling
// thread, ahead of any read for the write.
velkor_embed::GeoTiffOptions optionsOf(int tile, const std::string& compress, bool planar, bool cog,
                                       const std::string& resampling)
{
    velkor_embed::GeoTiffOptions options;
    // The check has to see the signed value: after the cast below, -1 would be 4294967295.
    velkor_embed::checkTileSize(tile);
    options.tile = static_cast<uint32_t>(tile);
    options.compression = velkor_embed::parseTiffCompression(compress);
    options.planar = planar;
    options.cog = cog;
    options.resampling = velkor_embed::parseOverviewResampling(resampling);
    return options;
}

// Rows {10, 2, 5} ask for rows 10, 12, 14, 16 and 18. at() makes a list of fewer than three
// numbers raise IndexError in Python rather than read past its end; numbers after the third are
// ignored. `complex` is left for the caller to set.
velkor_embed::SegmentRead requestOf(const std::vector<uint32_t>& rows, const std::vector<uint32_t>& cols,
                                    const std::vector<uint32_t>& bands)
{
    velkor_embed::SegmentRead q;
    q.rows = {rows.at(0), rows.at(1), rows.at(2)};
    q.cols = {cols.at(0), cols.at(1), cols.at(2)};
    q.bands = bands;
    return q;
}

}  // namespace

void writeGeoTiff(const Segment& segment, const std::string& output, const std::vector<uint32_t>& rows,
                  const std::vector<uint32_t>& cols, const std::vector<uint32_t>& bands, int tile,
                  const std::string& compress, bool planar, bool cog, const std::string& resampling, bool complex)
{
    const velkor_embed::GeoTiffOptions options = optionsOf(tile, compress, planar, cog, resampling);
    velkor_embed::SegmentRead q = requestOf(rows, cols, bands);
    // Settled before the work starts, because both the check and the choice of source below depend
    // on it.
    q.complex = complex || velkor_embed::isStoredComplex(segment.opened.image());
    // The work runs on another thread without the GIL, so nothing in it may touch a Python object.
    // Capturing by reference holds because runInterruptibly joins that thread before it returns.
    runInterruptibly([&](const std::function<void()>& checkpoint) {
        // Taken once, before the source is built, and compared after each read. It must outlive
        // writeGeoTiffFile, since afterRead refers to it.
        const velkor_embed::ReadExpectation check = velkor_embed::checkRead(segment.opened, q);
        velkor_embed::GeoTiffSource source =
            q.complex ? velkor_embed::complexGeoTiffSourceOf(segment.opened, q)
                      : velkor_embed::geoTiffSourceOf(segment.opened.path, segment.opened.headers->file,
                                                      segment.opened.number);
        // The region is set here for both kinds of source; the plain one was built from the path,
        // headers and image number alone and has not been told of it.
        source.rows = velkor_embed::rangeOf(q.rows);
        source.cols = velkor_embed::rangeOf(q.cols);
        source.bands = bands;
        // Runs between reads: a changed file throws first, then a pending stop does. Either
        // exception ends the write by unwinding through the writer.
        source.afterRead = [&] {
            velkor_embed::checkFileUnchanged(check);
            checkpoint();
        };
        // The progress value is ignored; the callback serves as a further checkpoint, so a stop is
        // also noticed where the writer reports progress and not just after a read.
        velkor_embed::writeGeoTiffFile(source, options, output, [&](double) { checkpoint(); });
    });
}

// Works from the headers the segment already holds and builds Python objects throughout, so it
// keeps the GIL and does not go through runInterruptibly.
py::list gdalItems(const Segment& segment)
{
    const nitf::NitfFile& file = segment.opened.headers->file;
    const nitf::ImageSegment& image = nitf::imageNumber(file, segment.opened.number);
    std::vector<uint32_t> bands;
    // The bands are listed one by one, 0-based: an image of three gives {0, 1, 2}.
    for (uint32_t b = 0; b < image.bands; ++b) bands.push_back(b);
    py::list out;
    // Latin-1 gives each byte one character, so a value that is not valid UTF-8 still decodes;
    // pybind11's own string conversion would throw on it. The names do take that conversion.
    for (const velkor_embed::geotiff::GdalItem& item :
         velkor_embed::geotiff::gdalDatasetItems(file.header, image, bands))
        out.append(py::make_tuple(item.name, py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(
                                                 item.value.data(), py::ssize_t(item.value.size()), nullptr))));
    return out;
}

void writeSicdGeoTiff(const velkor_embed::SicdImage& sicd, const std::string& output, const std::vector<uint32_t>& rows,
                      const std::vector<uint32_t>& cols, const std::vector<uint32_t>& bands, int tile,
                      const std::string& compress, bool planar, bool cog, const std::string& resampling)
{
    const velkor_embed::GeoTiffOptions options = optionsOf(tile, compress, planar, cog, resampling);
    velkor_embed::SegmentRead q = requestOf(rows, cols, bands);
    // Must be set before the source is built from q inside the work.
    q.complex = true;
    runInterruptibly([&](const std::function<void()>& checkpoint) {
        velkor_embed::GeoTiffSource source = velkor_embed::sicdGeoTiffSourceOf(sicd, q);
        source.rows = velkor_embed::rangeOf(q.rows);
        source.cols = velkor_embed::rangeOf(q.cols);
        source.bands = bands;
        // The copied function still refers to the stop flag inside runInterruptibly, which lives
        // until the worker has been joined, so the source must not be kept beyond this work.
        source.afterRead = checkpoint;
        velkor_embed::writeGeoTiffFile(source, options, output, [&](double) { checkpoint(); });
    });
}

}  // namespace velkor_python
