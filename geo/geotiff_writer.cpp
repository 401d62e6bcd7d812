// geo/geotiff_writer.cpp
//
// See geotiff_writer.h: the option parsers, and the entry that plans a
// write (write_plan.h) and hands it to the plain or the COG pipeline.
// A reader would get wrong: writeGeoTiffFile's temporary file is named and
// renamed here; the tool's own atomic output (cli/output_file.h) calls
// writeGeoTiff instead.
#include "geo/geotiff_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/output_file.h"
#include "files/paths.h"
#include "geo/cog_pipeline.h"
#include "geo/plain_pipeline.h"
#include "geo/tiff_io.h"
#include "geo/write_plan.h"

namespace velkor_embed {
namespace {

using geotiff::fail;

// Unset or empty gives 3 << 30 = 3221225472 bytes. The environment is read on each call, so a
// changed value applies from the next write.
uint64_t bigTiffThreshold()
{
    const char* text = std::getenv("VELKOR_BIGTIFF_ABOVE");
    if (!text || !*text) return uint64_t(3) << 30;
    char* end = nullptr;
    // On overflow strtoull returns its largest value, which is also a legal input, so only errno
    // tells the two apart. It never clears errno, and a stale value would refuse a good number.
    // The end pointer catches other text: "3G" stops at the G and is refused.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-')
        fail(std::string("VELKOR_BIGTIFF_ABOVE '") + text + "': give a whole number of bytes");
    return v;
}

}  // namespace

TiffCompression parseTiffCompression(const std::string& text)
{
    if (text == "none") return TiffCompression::None;
    if (text == "deflate") return TiffCompression::Deflate;
    if (text == "zstd") return TiffCompression::Zstd;
    if (text == "lzw") return TiffCompression::Lzw;
    fail("compression '" + text + "': give none, deflate, zstd or lzw");
}

OverviewResampling parseOverviewResampling(const std::string& text)
{
    if (text == "nearest") return OverviewResampling::Nearest;
    if (text == "average") return OverviewResampling::Average;
    if (text == "cubic") return OverviewResampling::Cubic;
    fail("overview resampling '" + text + "': give nearest, average or cubic");
}

void checkTileSize(int64_t tile)
{
    // 500 is refused because 500 % 16 is 4; 16, 512 and 4096 pass. The 64-bit parameter lets a
    // caller have a negative or oversized number refused before it is narrowed to the options'
    // 32-bit field.
    if (tile < 16 || tile > 4096 || tile % 16 != 0)
        fail("tile size " + std::to_string(tile) + ": give a multiple of 16 from 16 to 4096");
}

void writeGeoTiff(const GeoTiffSource& source, const GeoTiffOptions& options, int fd,
                  const std::function<void(double)>& progress)
{
    geotiff::initialiseTiff();
    // Options can be filled in without passing through a parser, so the tile side is checked here
    // too, before a plan is made from it.
    checkTileSize(options.tile);
    const geotiff::Plan plan = geotiff::makePlan(source, options, bigTiffThreshold());
    if (plan.options.cog) geotiff::writeCog(plan, fd, progress);
    else geotiff::writePlain(plan, fd, progress);
}

void writeGeoTiffFile(const GeoTiffSource& source, const GeoTiffOptions& given, const std::string& destination,
                      const std::function<void(double)>& progress)
{
    velkor_files::OutputFile out(destination);
    // A copy, because the caller's options are const and the scratch folder may have to be filled
    // in.
    GeoTiffOptions options = given;
    if (options.scratchDirectory.empty()) options.scratchDirectory = velkor_files::folderOf(destination);
    writeGeoTiff(source, options, out.descriptor(), progress);
    // An exception above skips this line, and `out` is then destroyed uncommitted.
    out.commit();
}

}  // namespace velkor_embed
