// geo/level_encoding.cpp
//
// See level_encoding.h.
#include "geo/level_encoding.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "embed/pool.h"
#include "geo/tiff_io.h"

namespace velkor_embed::geotiff {
namespace {

// A reduction window: an even number of rows and columns (but at a level's
// last ones), every band, at most kWindowBytes where two rows of two
// pixels fit.
struct ReductionGrid {
    uint32_t rows = 2, cols = 2;
    uint32_t down = 1, across = 1;
};

// Columns are chosen first, with room for two rows, then as many rows as the budget still holds at
// that width. Windows therefore start on even rows and columns, so no 2 x 2 block straddles two of
// them.
ReductionGrid reductionGridOf(const Level& l, size_t pixelBytes)
{
    // Clears the lowest bit but never goes below 2: 7 gives 6, and 0 or 1 gives 2.
    auto even = [](uint64_t v) { return static_cast<uint32_t>(std::max<uint64_t>(2, v & ~uint64_t(1))); };
    ReductionGrid g;
    g.cols = std::min(l.width, even(kWindowBytes / (2 * pixelBytes)));
    g.rows = std::min(l.height, even(kWindowBytes / (uint64_t(g.cols) * pixelBytes)));
    g.across = (l.width + g.cols - 1) / g.cols;
    g.down = (l.height + g.rows - 1) / g.rows;
    return g;
}

}  // namespace

void reduceLevel(const Plan& p, const LevelSource& from, int nextSpill)
{
    const Level& l = p.levels[from.level];
    const auto bands = static_cast<uint32_t>(p.bands.size());
    const size_t pixel = bands * p.format.bytes;
    const ReductionGrid g = reductionGridOf(l, pixel);
    // Bytes in a row of the next level, its width rounded up: 1001 pixels reduce to 501.
    const uint64_t nextRow = uint64_t((l.width + 1) / 2) * pixel;
    runParallel(size_t(g.down) * g.across, [&](size_t i) {
        WindowPlace at;
        at.y0 = static_cast<uint32_t>(i / g.across) * g.rows, at.rows = std::min(g.rows, l.height - at.y0);
        at.c0 = static_cast<uint32_t>(i % g.across) * g.cols, at.cols = std::min(g.cols, l.width - at.c0);
        at.firstBand = 0, at.bandCount = bands;
        // Each thread keeps its buffers between windows, so old bytes may remain in them until
        // this window's pixels overwrite them.
        thread_local std::vector<uint8_t> pixels, reduced;
        const uint32_t outCols = (at.cols + 1) / 2, outRows = (at.rows + 1) / 2;
        const size_t outBytes = size_t(outCols) * pixel;
        reduced.resize(outBytes * outRows);
        if (p.options.resampling == OverviewResampling::Cubic) {
            // The window and the pixels its taps reach on every side, inside the level.
            WindowPlace wide = at;
            // Taking the smaller of the position and the margin keeps the unsigned subtraction
            // from wrapping at the level's top and left edges.
            wide.y0 = at.y0 - std::min(at.y0, kCubicMargin);
            wide.c0 = at.c0 - std::min(at.c0, kCubicMargin);
            wide.rows = std::min(l.height, at.y0 + at.rows + kCubicMargin) - wide.y0;
            wide.cols = std::min(l.width, at.c0 + at.cols + kCubicMargin) - wide.c0;
            const PixelWindow v = readLevelWindow(p, from, wide, pixels);
            reduceWindowCubic(v, {wide.y0, wide.c0, l.height, l.width}, at.y0 / 2, outRows, at.c0 / 2, outCols, bands,
                              p.format, reduced.data(), outBytes);
        } else {
            const PixelWindow v = readLevelWindow(p, from, at, pixels);
            reduceWindow(v, bands, p.format, p.options.resampling == OverviewResampling::Average, reduced.data(),
                         outBytes);
        }
        // `reduced` is packed to the window's width while rows in the spill lie nextRow apart, so
        // each row is written on its own. For y0 = 4, c0 = 6 and y = 1 the offset is 3 * nextRow +
        // 3 * pixel. Windows cover separate output pixels, so no lock is needed.
        for (uint32_t y = 0; y < outRows; ++y)
            writeAt(nextSpill, reduced.data() + y * outBytes, outBytes,
                    (at.y0 / 2 + y) * nextRow + (at.c0 / 2) * pixel);
    });
}

void encodeLevels(const Plan& p, const std::vector<LevelSource>& sources, const TileSink& sink,
                  const std::function<void(double)>& tilesDone)
{
    const auto bands = static_cast<uint32_t>(p.bands.size());
    const uint32_t tile = p.options.tile;
    const size_t threads = std::max<size_t>(1, poolThreads());
    std::vector<WindowGrid> grids;
    std::vector<size_t> firsts;  // the run's index of each level's first window
    size_t count = 0, totalTiles = 0, handedTiles = 0;
    for (const LevelSource& s : sources) {
        const Level& l = p.levels[s.level];
        grids.push_back(windowGridOf(l, tile, bands, p.format.bytes, p.options.planar, threads, kWindowBytes));
        firsts.push_back(count);
        count += grids.back().count;
        // Planar files hold a separate tile per band: 3 x 2 tiles of 4 bands count 24, interleaved
        // ones 6.
        totalTiles += size_t(l.tilesAcross) * l.tilesDown * (p.options.planar ? bands : 1);
    }
    // The last level whose first window is not past `window`: with firsts {0, 10, 14}, window 9
    // belongs to source 0 and window 10 to source 1.
    auto sourceOf = [&](size_t window) {
        return size_t(std::upper_bound(firsts.begin(), firsts.end(), window) - firsts.begin()) - 1;
    };
    const size_t ahead = 2 * threads;

    // Guards nextToWrite, handedTiles, failed and `done` while the windows run.
    std::mutex m;
    std::condition_variable cv;
    size_t nextToWrite = 0;
    bool failed = false;
    std::vector<std::optional<std::vector<EncodedTile>>> done(count);
    runParallel(count, [&](size_t i) {
        {
            std::unique_lock lock(m);
            // The window next in line always passes, since `ahead` is at least 2; later ones wait,
            // which bounds the finished tiles held in `done`.
            cv.wait(lock, [&] { return failed || i < nextToWrite + ahead; });
            if (failed) return;
        }
        try {
            const size_t k = sourceOf(i);
            const Level& l = p.levels[sources[k].level];
            const WindowPlace at = placeOf(l, grids[k], tile, bands, i - firsts[k]);
            // Kept by each thread from window to window: no fresh pages to fault in for each.
            thread_local std::vector<uint8_t> pixels;
            const PixelWindow v = readLevelWindow(p, sources[k], at, pixels);
            const WindowTiles where{at.strip, at.tileCol, at.firstBand, at.bandCount, l.tilesAcross, l.tilesDown};
            std::vector<EncodedTile> tiles = encodeWindow(v, at.bandCount, p.options.planar, where, p.tiles);
            // Reading and compressing ran without the lock. It is now held through the sink calls,
            // so the sink runs in one thread at a time and in window order.
            std::unique_lock lock(m);
            done[i] = std::move(tiles);
            // If window 5 finishes before 4, it stays in `done`; the thread that finishes 4 then
            // hands over both.
            while (nextToWrite < count && done[nextToWrite]) {
                sink(sources[sourceOf(nextToWrite)].level, *done[nextToWrite]);
                handedTiles += done[nextToWrite]->size();
                done[nextToWrite].reset();
                ++nextToWrite;
                if (tilesDone) tilesDone(double(handedTiles) / double(totalTiles));
            }
            cv.notify_all();
        } catch (...) {
            // Unwinding has already released any lock taken in the try block, so locking again
            // cannot deadlock. Setting `failed` wakes the waiting windows, which would otherwise
            // wait for a turn that never comes.
            std::lock_guard lock(m);
            failed = true;
            cv.notify_all();
            throw;
        }
    });
}

}  // namespace velkor_embed::geotiff
