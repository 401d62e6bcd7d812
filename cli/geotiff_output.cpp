// cli/geotiff_output.cpp
//
// See geotiff_output.h.
#include "cli/geotiff_output.h"

#include <fcntl.h>
#include <unistd.h>

#include "cli/cli_error.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "embed/file_identity.h"
#include "geo/geotiff_writer.h"

namespace velkor_cli {

void writeGeoTiffOutput(const ReadOptions& o, const AxisRange& rows, const AxisRange& cols,
                        const std::vector<size_t>& bands, const std::function<void()>& afterRead)
{
    const velkor_embed::RecordedNitf recorded = velkor_embed::readNitfRecorded(o.file);
    velkor_embed::GeoTiffSource source = velkor_embed::geoTiffSourceOf(o.file, recorded.file, o.image);
    source.rows = rows;
    source.cols = cols;
    for (size_t b : bands) source.bands.push_back(static_cast<uint32_t>(b));
    source.afterRead = [&] {
        if (o.afterModuleCall) o.afterModuleCall();
        afterRead();
    };
    velkor_embed::GeoTiffOptions options;
    options.tile = static_cast<uint32_t>(o.tile);
    velkor_embed::checkTileSize(o.tile);
    options.compression = velkor_embed::parseTiffCompression(o.compress);
    options.planar = o.planar;
    options.cog = o.cog;
    options.resampling = velkor_embed::parseOverviewResampling(o.overviewResampling);
    const size_t slash = o.output.rfind('/');
    options.scratchDirectory = slash == std::string::npos ? "." : slash == 0 ? "/" : o.output.substr(0, slash);
    OutputFile out(o.output);
    // libtiff reads back what it wrote (directory links, a COG's arrays):
    // the same file opened again for reading and writing.
    const std::string self = "/proc/self/fd/" + std::to_string(::fileno(out.stream()));
    const int fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw Failure("cli:outputFile", "cannot reopen the output of '" + o.output + "' for reading");
    {
        // The writer reports the fraction done; Progress counts thousandths.
        Progress progress("writing " + o.output, 1000);
        uint64_t shown = 0;
        try {
            velkor_embed::writeGeoTiff(source, options, fd, [&](double fraction) {
                const auto now = static_cast<uint64_t>(fraction * 1000);
                if (now > shown) progress.advance(now - shown), shown = now;
            });
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    ::close(fd);
    out.commit();
}

}  // namespace velkor_cli
