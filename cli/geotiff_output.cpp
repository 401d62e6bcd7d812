// cli/geotiff_output.cpp
//
// See geotiff_output.h.
#include "cli/geotiff_output.h"

#include "cli/progress.h"
#include "embed/file_identity.h"
#include "geo/geotiff_writer.h"

namespace velkor_cli {

// Turns the read's options into a GeoTiffSource and GeoTiffOptions and runs the velkor_embed
// writer on them. writeGeoTiffOutput builds the source for one NITF segment and passes it on to
// writeGeoTiffSource, which also takes a source made elsewhere, attaches the hooks and reports
// progress.
void writeGeoTiffOutput(const ReadOptions& o, const velkor_embed::OpenedSegment& segment, const AxisRange& rows,
                        const AxisRange& cols, const std::vector<size_t>& bands, const std::function<void()>& afterRead)
{
    velkor_embed::GeoTiffSource source = velkor_embed::geoTiffSourceOf(o.file, segment.headers->file, segment.number);
    source.rows = rows;
    source.cols = cols;
    for (size_t b : bands) source.bands.push_back(static_cast<uint32_t>(b));
    writeGeoTiffSource(o, std::move(source), afterRead);
}

void writeGeoTiffSource(const ReadOptions& o, velkor_embed::GeoTiffSource source,
                        const std::function<void()>& afterRead)
{
    // A complex source's reads run the hook themselves, before their checks of the file.
    const bool hookInRead = bool(source.complexRead);
    // Captures locals and parameters by reference, so it may run only while this function does,
    // that is, within writeGeoTiffFile.
    source.afterRead = [&] {
        if (o.afterModuleCall && !hookInRead) o.afterModuleCall();
        if (afterRead) afterRead();
    };
    velkor_embed::GeoTiffOptions options;
    options.tile = static_cast<uint32_t>(o.tile);
    velkor_embed::checkTileSize(o.tile);
    options.compression = velkor_embed::parseTiffCompression(o.compress);
    options.planar = o.planar;
    options.cog = o.cog;
    options.resampling = velkor_embed::parseOverviewResampling(o.overviewResampling);
    // The writer reports the fraction done; Progress counts thousandths.
    Progress progress("writing " + o.output, 1000);
    uint64_t shown = 0;
    velkor_embed::writeGeoTiffFile(source, options, o.output, [&](double fraction) {
        // Fractions 0.2504 and 0.2509 both give 250, so the second adds nothing. Advancing only
        // when the count grows also keeps the unsigned difference from wrapping.
        const auto now = static_cast<uint64_t>(fraction * 1000);
        if (now > shown) progress.advance(now - shown), shown = now;
    });
}

}  // namespace velkor_cli
