// tests/geo/write_plan_test.cpp
//
// The window budget: the tile side and interleave chosen for a band count,
// and the window grid, whose every window stays within the budget however
// many bands an image has (the writer once padded a 2 x 2 image of 65,535
// bands to 512 x 512 tiles of every band: 16 GiB per tile).
#include <gtest/gtest.h>

#include "geo/level_windows.h"
#include "geo/write_plan.h"

namespace velkor_embed::geotiff {
namespace {

// Halving the side quarters the tile's bytes. Only when 16, the smallest side, is still too large
// with all bands together do the bands go into separate planes.
TEST(TileChoice, TheTileShrinksThenTurnsPlanarForManyBands)
{
    struct Case {
        const char* story;
        uint32_t asked;
        bool planar;
        uint32_t bands;
        size_t bytes;
        TileChoice expected;
    };
    const uint64_t budget = kWindowBytes;
    // The budget is 4 MiB, 512 * 512 * 16. Three doubles take 6 MiB at 512 and 1.5 MiB at 256.
    // From 48, half is 24, which is no multiple of 16, so the side becomes 16. The last case shows
    // that planar tiles shrink by the bytes of all bands: one plane of doubles at 512 is just 2
    // MiB, yet 16 is expected.
    const Case cases[] = {
        {"RGB bytes keep the tile asked", 512, false, 3, 1, {512, false}},
        {"16 bytes a pixel: exactly the budget at 512", 512, false, 16, 1, {512, false}},
        {"three doubles: halved once", 512, false, 3, 8, {256, false}},
        {"a large tile asked for one band", 4096, false, 1, 1, {2048, false}},
        {"a side that halves off the grid of 16 rounds down", 48, false, 16384, 1, {16, false}},
        {"16 KiB a pixel still fits at 16", 512, false, 16384, 1, {16, false}},
        {"65,535 bands: planar at 16", 512, false, 65535, 1, {16, true}},
        {"planar asked: shrinks the same way", 512, true, 65535, 8, {16, true}},
    };
    for (const Case& c : cases) {
        const TileChoice t = chooseTiles(c.asked, c.planar, c.bands, c.bytes, budget);
        EXPECT_EQ(t.tile, c.expected.tile) << c.story;
        EXPECT_EQ(t.planar, c.expected.planar) << c.story;
        // TIFF requires tile sides to be multiples of 16.
        EXPECT_EQ(t.tile % 16, 0u) << c.story;
    }
}

TEST(WindowGrid, EveryWindowIsWithinTheBudgetAndTheyCoverTheLevel)
{
    struct Case {
        const char* story;
        uint32_t width, height, bands;
        size_t bytes;
        bool planar;
    };
    const Case cases[] = {
        {"a wide RGB strip", 60000, 512, 3, 1, false},   {"a square of doubles", 8192, 8192, 4, 8, false},
        {"2 x 2 of 65,535 bands", 2, 2, 65535, 1, true}, {"100 x 70 of 65,535 doubles", 100, 70, 65535, 8, true},
        {"one band, planar", 5000, 300, 1, 2, true},
    };
    for (const Case& c : cases)
        for (size_t threads : {1, 6, 15}) {
            // The grid must be built with tiles.planar, not c.planar, since the choice can turn
            // planar by itself.
            const TileChoice tiles = chooseTiles(512, c.planar, c.bands, c.bytes, kWindowBytes);
            const Level l = levelOf(c.width, c.height, tiles.tile);
            const WindowGrid g = windowGridOf(l, tiles.tile, c.bands, c.bytes, tiles.planar, threads, kWindowBytes);
            const uint64_t planeTile = uint64_t(tiles.tile) * tiles.tile * c.bytes;
            size_t tiles_seen = 0, samples = 0;
            for (size_t i = 0; i < g.count; ++i) {
                const WindowPlace at = placeOf(l, g, tiles.tile, c.bands, i);
                // A partial tile at the right edge counts as whole, since tiles are stored padded:
                // 60000 columns at 512 make 118. Rows are not counted, so the total below matches
                // only if each window is one row of tiles high.
                const uint64_t windowTiles = uint64_t((at.cols + tiles.tile - 1) / tiles.tile) * at.bandCount;
                // A window cannot be smaller than one tile of one band, so that size is allowed
                // even where it exceeds the budget.
                EXPECT_LE(windowTiles * planeTile, std::max(kWindowBytes, planeTile)) << c.story << " window " << i;
                EXPECT_LE(at.y0 + at.rows, l.height) << c.story;
                EXPECT_LE(at.c0 + at.cols, l.width) << c.story;
                tiles_seen += windowTiles;
                samples += uint64_t(at.rows) * at.cols * at.bandCount;
            }
            // The first total counts padded tiles, the second real samples; a skipped or doubled
            // window upsets both, and a wrong width or height at an edge shows in the second.
            EXPECT_EQ(tiles_seen, uint64_t(l.tilesAcross) * l.tilesDown * c.bands) << c.story << ", tiles x planes";
            EXPECT_EQ(samples, uint64_t(c.width) * c.height * c.bands) << c.story << ", every sample once";
        }
}

}  // namespace
}  // namespace velkor_embed::geotiff
