// geo/cog_pipeline.cpp
//
// See cog_pipeline.h. The chip is read from the module once more at the
// end with average or cubic resampling (after the reductions read it),
// which the page cache makes cheap; nothing compressed is ever copied.
#include "geo/cog_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "geo/level_encoding.h"
#include "geo/tiff_io.h"

namespace velkor_embed::geotiff {
namespace {

std::string ghostArea()
{
    const std::string body =
        "LAYOUT=IFDS_BEFORE_DATA\nBLOCK_ORDER=ROW_MAJOR\nBLOCK_LEADER=SIZE_AS_UINT4\n"
        "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\nKNOWN_INCOMPATIBLE_EDITION=NO\n ";
    char head[64];
    std::snprintf(head, sizeof head, "GDAL_STRUCTURAL_METADATA_SIZE=%06zu bytes\n", body.size());
    return head + body;
}

void writeDirectories(const Plan& p, int fd)
{
    TiffHandle out(fd, p.bigTiff ? "w8" : "w");
    const std::string ghost = ghostArea();
    writeAt(fd, ghost.data(), ghost.size(), p.bigTiff ? 16 : 8);
    for (size_t l = 0; l < p.levels.size(); ++l) {
        setDirectoryFields(out.tif(), p, l);
        if (!TIFFDeferStrileArrayWriting(out.tif()) || !TIFFWriteCheck(out.tif(), 1, "cog") ||
            !TIFFWriteDirectory(out.tif()))
            failTiff("cannot write a directory");
    }
    out.close();
}

}  // namespace

void writeCog(const Plan& p, int fd, const std::function<void(double)>& progress)
{
    const size_t levels = p.levels.size();
    // Average and cubic overviews are each made from the level above, written to a spill first.
    const bool reduced = p.options.resampling != OverviewResampling::Nearest;
    // Each stage's share of the progress, by tiles; a reduction pass reads
    // without compressing, so its share is a guess at a quarter.
    double reduceWork = 0, encodeWork = 0;
    for (size_t l = 0; l < levels; ++l) {
        const double tiles = double(p.levels[l].tilesAcross) * p.levels[l].tilesDown;
        encodeWork += tiles;
        if (reduced && l + 1 < levels) reduceWork += tiles / 4;
    }
    const double totalWork = reduceWork + encodeWork;
    std::vector<std::unique_ptr<ScratchFile>> spills(levels);
    std::vector<LevelSource> sources;
    for (size_t l = levels; l-- > 0;) sources.push_back({l, -1});
    if (reduced) {
        double reducedWork = 0;
        for (size_t l = 0; l + 1 < levels; ++l) {
            spills[l + 1] = std::make_unique<ScratchFile>(p.options.scratchDirectory);
            reduceLevel(p, {l, l == 0 ? -1 : spills[l]->fd()}, spills[l + 1]->fd());
            reducedWork += double(p.levels[l].tilesAcross) * p.levels[l].tilesDown / 4;
            if (progress) progress(reducedWork / totalWork);
        }
        for (LevelSource& s : sources)
            if (s.level > 0) s.spill = spills[s.level]->fd();
    }
    writeDirectories(p, fd);
    TiffHandle out(fd, "r+");
    for (size_t l = 0; l < levels; ++l) {
        if (!TIFFSetDirectory(out.tif(), static_cast<tdir_t>(l))) failTiff("cannot reread a directory");
        if (!TIFFForceStrileArrayWriting(out.tif())) failTiff("cannot write the tile arrays");
    }
    // The tiles go to the end of the file in the order they come; the
    // directory of their level is made current (its arrays written back
    // first for the level before) when the level changes.
    size_t current = levels;
    auto finishLevel = [&] {
        if (current < levels && !TIFFFlush(out.tif())) failTiff("cannot write the tile arrays");
    };
    uint64_t end = 0;
    encodeLevels(
        p, sources,
        [&](size_t level, std::vector<EncodedTile>& tiles) {
            if (level != current) {
                finishLevel();
                if (!TIFFSetDirectory(out.tif(), static_cast<tdir_t>(level))) failTiff("cannot reread a directory");
                current = level;
                const off_t at = ::lseek(fd, 0, SEEK_END);
                if (at < 0) fail(std::string("cannot seek the output: ") + std::strerror(errno));
                end = static_cast<uint64_t>(at);
            }
            for (const EncodedTile& t : tiles) {
                const auto size = static_cast<uint32_t>(t.bytes.size());
                const uint8_t leader[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
                writeAt(fd, leader, 4, end);
                writeRawTile(out.tif(), t.index, t.bytes.data(), t.bytes.size());
                const uint32_t last = std::min<uint32_t>(4, size);
                writeAt(fd, t.bytes.data() + size - last, last, end + 4 + size);
                end += 4 + size + last;
            }
        },
        [&](double f) {
            if (progress) progress((reduceWork + f * encodeWork) / totalWork);
        });
    finishLevel();
    out.close();
}

}  // namespace velkor_embed::geotiff
