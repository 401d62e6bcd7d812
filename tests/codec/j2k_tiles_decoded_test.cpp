// tests/codec/j2k_tiles_decoded_test.cpp
//
// A JPEG 2000 read decodes only the tiles its region meets: windows,
// steps and half-resolution reads of the real C8 samples (skipped without them)
// against the count of tiles the codec layer decoded, with the samples of
// the window equal to those of the whole read at the same reduce; a band
// choice decodes only the chosen components of each tile.
// A reader would get wrong: the samples are 1000 x 700 in 256 x 256 tiles
// (4 x 3, the last row and column partly outside); at reduce 1 the tiles
// are 128 x 128 of a 500 x 350 image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/j2k_stream.h"
#include "embed/segment_read.h"

namespace {

using velkor_embed::AxisPick;
using velkor_embed::SegmentRead;

std::string sample(const char* name)
{
    const char* dir = std::getenv("VELKOR_SAMPLES");
    if (!dir || !*dir) return "";
    const std::string path = std::string(dir) + "/" + name;
    return std::filesystem::exists(path) ? path : "";
}

TEST(J2kTilesDecoded, OnlyTheTilesAWindowMeets)
{
    const struct {
        const char* story;
        int reduce;
        AxisPick rows, cols;
        uint64_t tiles;
    } cases[] = {
        {"one pixel", 0, {300, 1, 1}, {300, 1, 1}, 1},
        {"inside one tile row, three tile columns", 0, {260, 1, 100}, {10, 1, 590}, 3},
        {"across a tile corner", 0, {250, 1, 10}, {250, 1, 10}, 4},
        {"the bottom right edge tile", 0, {690, 1, 10}, {990, 1, 10}, 1},
        {"a step that skips the middle tile row", 0, {0, 600, 2}, {0, 1, 1000}, 8},
        {"a step that skips tile columns", 0, {0, 1, 1}, {5, 512, 2}, 2},
        {"whole", 0, {0, 1, 700}, {0, 1, 1000}, 12},
        {"reduce 1: across a tile corner of the half image", 1, {120, 1, 10}, {120, 1, 10}, 4},
        {"reduce 1: the bottom right tile", 1, {349, 1, 1}, {499, 1, 1}, 1},
        {"reduce 1: one tile column", 1, {0, 1, 350}, {130, 1, 2}, 3},
    };
    const size_t fullRows = 700, fullCols = 1000;
    for (const char* name : {"c8_gray11_lossless.ntf", "c8_rgb8_lossy.ntf"}) {
        const std::string path = sample(name);
        if (path.empty()) GTEST_SKIP() << name << " not found (set VELKOR_SAMPLES)";
        const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(path, 1);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.story);
            const size_t rows = (fullRows + (size_t(1) << c.reduce) - 1) >> c.reduce;
            const size_t cols = (fullCols + (size_t(1) << c.reduce) - 1) >> c.reduce;
            const velkor_embed::ImageExtent extent = velkor_embed::imageExtent(segment, c.reduce);
            ASSERT_EQ(extent.rows, rows);
            ASSERT_EQ(extent.cols, cols);
            SegmentRead whole;
            whole.reduce = c.reduce;
            whole.rows = {0, 1, uint32_t(rows)};
            whole.cols = {0, 1, uint32_t(cols)};
            const velkor_embed::OrderedArray all = velkor_embed::readSegment(segment, whole);
            SegmentRead q = whole;
            q.rows = c.rows;
            q.cols = c.cols;
            const uint64_t before = velkor_codec::j2kTilesDecoded();
            const velkor_embed::OrderedArray window = velkor_embed::readSegment(segment, q);
            EXPECT_EQ(velkor_codec::j2kTilesDecoded() - before, c.tiles);
            const size_t bytes = window.type.bytes, bands = window.shape[2];
            ASSERT_EQ(bytes, all.type.bytes);
            const auto* data = static_cast<const uint8_t*>(window.storage.data());
            const auto* allData = static_cast<const uint8_t*>(all.storage.data());
            for (size_t b = 0; b < bands; ++b)
                for (uint32_t j = 0; j < c.cols.count; ++j)
                    for (uint32_t i = 0; i < c.rows.count; ++i) {
                        const size_t y = c.rows.start + size_t(i) * c.rows.step;
                        const size_t x = c.cols.start + size_t(j) * c.cols.step;
                        const size_t at = i + size_t(c.rows.count) * (j + size_t(c.cols.count) * b);
                        ASSERT_EQ(std::memcmp(data + at * bytes, allData + (y + rows * (x + cols * b)) * bytes, bytes),
                                  0)
                            << i << "," << j << "," << b;
                    }
        }
    }
}

// A copy of `path` whose codestream's main header asks for no colour
// transform (its COD's transform byte cleared): the same tiles, whose
// components then decode each on its own.
std::string withoutColourTransform(const std::string& path, uint64_t codestreamStart)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t pos = codestreamStart + 2;
    const auto at = [&](uint64_t k) { return uint64_t(uint8_t(bytes.at(k))); };
    while (((at(pos) << 8) | at(pos + 1)) != 0xFF52) pos += 2 + (at(pos + 2) << 8 | at(pos + 3));
    bytes.at(pos + 8) = 0;
    const std::string copy =
        (std::filesystem::temp_directory_path() / ("velkor_j2k_no_mct_" + std::to_string(getpid()) + ".ntf")).string();
    std::ofstream(copy, std::ios::binary) << bytes;
    return copy;
}

// A band choice decodes only its components, in every order and at a
// reduce, and gives the same samples as the read of every band. Under the
// colour transform (the sample as written) a choice among its three
// components decodes all three, as that transform needs them together.
TEST(J2kTilesDecoded, OnlyTheChosenComponents)
{
    const std::string sampled = sample("c8_rgb8_lossy.ntf");
    if (sampled.empty()) GTEST_SKIP() << "c8_rgb8_lossy.ntf not found (set VELKOR_SAMPLES)";
    const std::string plain =
        withoutColourTransform(sampled, velkor_embed::openSegment(sampled, 1).image().segmentDataOffset);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
        &plain, [](const std::string* p) { std::filesystem::remove(*p); });
    using velkor_embed::MemoryOrder;
    const struct {
        const char* story;
        std::vector<uint32_t> bands;
        MemoryOrder order;
        int reduce;
        uint64_t componentsPerTile, componentsPerTileTransformed;
    } cases[] = {
        {"the last band, order F", {2}, MemoryOrder::Fortran, 0, 1, 3},
        {"two bands reversed, order C", {2, 0}, MemoryOrder::C, 0, 2, 3},
        {"one band twice, band order", {1, 1}, MemoryOrder::Bands, 0, 1, 3},
        {"every band in another order", {1, 2, 0}, MemoryOrder::Fortran, 0, 3, 3},
        {"the middle band at reduce 1", {1}, MemoryOrder::C, 1, 1, 3},
    };
    for (const bool transformed : {false, true}) {
        const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(transformed ? sampled : plain, 1);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.story) + (transformed ? ", colour transform" : ", no colour transform"));
            const velkor_embed::ImageExtent extent = velkor_embed::imageExtent(segment, c.reduce);
            const size_t rows = extent.rows, cols = extent.cols;
            SegmentRead all;
            all.reduce = c.reduce;
            all.rows = {0, 1, uint32_t(rows)};
            all.cols = {0, 1, uint32_t(cols)};
            const velkor_embed::OrderedArray every = velkor_embed::readSegment(segment, all);
            SegmentRead q = all;
            q.bands = c.bands;
            q.order = c.order;
            const uint64_t tilesBefore = velkor_codec::j2kTilesDecoded();
            const uint64_t before = velkor_codec::j2kComponentsDecoded();
            const velkor_embed::OrderedArray chosen = velkor_embed::readSegment(segment, q);
            const uint64_t tiles = velkor_codec::j2kTilesDecoded() - tilesBefore;
            EXPECT_EQ(tiles, 12u);
            EXPECT_EQ(velkor_codec::j2kComponentsDecoded() - before,
                      tiles * (transformed ? c.componentsPerTileTransformed : c.componentsPerTile));
            ASSERT_EQ(chosen.type.bytes, 1u);
            const auto* data = static_cast<const uint8_t*>(chosen.storage.data());
            const auto* allData = static_cast<const uint8_t*>(every.storage.data());
            const size_t nb = c.bands.size();
            for (size_t b = 0; b < nb; ++b)
                for (size_t x = 0; x < cols; ++x)
                    for (size_t y = 0; y < rows; ++y) {
                        const size_t at = c.order == MemoryOrder::Fortran ? y + rows * (x + cols * b)
                                          : c.order == MemoryOrder::C     ? b + nb * (x + cols * y)
                                                                          : x + cols * (y + rows * b);
                        ASSERT_EQ(data[at], allData[y + rows * (x + cols * c.bands[b])]) << y << "," << x << "," << b;
                    }
        }
    }
}

}  // namespace
