// geo/plain_pipeline.cpp
//
// See plain_pipeline.h.
#include "geo/plain_pipeline.h"

#include "geo/level_encoding.h"
#include "geo/tiff_io.h"

namespace velkor_embed::geotiff {

// Sets the directory's fields first, since libtiff needs the tile layout and compression before it
// accepts tiles, then appends tiles as encodeLevels delivers them, and closes explicitly so that a
// failed final write raises.
void writePlain(const Plan& p, int fd, const std::function<void(double)>& progress)
{
    TiffHandle out(fd, p.bigTiff ? "w8" : "w");
    setDirectoryFields(out.tif(), p, 0);
    encodeLevels(
        p, {LevelSource{}},
        [&](size_t, std::vector<EncodedTile>& tiles) {
            for (const EncodedTile& t : tiles) writeRawTile(out.tif(), t.index, t.bytes.data(), t.bytes.size());
        },
        progress);
    if (!TIFFWriteDirectory(out.tif())) failTiff("cannot write the directory");
    out.close();
}

}  // namespace velkor_embed::geotiff
