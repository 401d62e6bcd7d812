// tests/codec/blocks_decoded_test.cpp
//
// A read decodes only the blocks its region meets: windows, steps and
// band choices of the real C3 and M3 samples (skipped without them)
// against the count of blocks the codec layer decoded, with the pixels of
// the window equal to those of the whole read.
// A reader would get wrong: the samples hold 3 x 4 grids of 256 x 256
// blocks for 1000 x 700 images, so the last block row and column are
// partly outside the image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "codec/compressed_read.h"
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

TEST(BlocksDecoded, OnlyTheBlocksAWindowMeets)
{
    const struct {
        const char* story;
        AxisPick rows, cols;
        uint64_t blocks;
    } cases[] = {
        {"one pixel", {300, 1, 1}, {300, 1, 1}, 1},
        {"inside one block row, three block columns", {260, 1, 100}, {10, 1, 590}, 3},
        {"across a block corner", {250, 1, 10}, {250, 1, 10}, 4},
        {"the bottom right edge block", {690, 1, 10}, {990, 1, 10}, 1},
        {"a step that skips the middle block rows", {0, 600, 2}, {0, 1, 1000}, 8},
        {"a step that skips block columns", {0, 1, 1}, {5, 512, 2}, 2},
        {"whole", {0, 1, 700}, {0, 1, 1000}, 12},
    };
    for (const char* name : {"c3_gray8.ntf", "m3_gray8.ntf"}) {
        const std::string path = sample(name);
        if (path.empty()) GTEST_SKIP() << name << " not found (set VELKOR_SAMPLES)";
        const velkor_embed::OpenedSegment segment = velkor_embed::openSegment(path, 1);
        SegmentRead whole;
        whole.rows = {0, 1, 700};
        whole.cols = {0, 1, 1000};
        const velkor_embed::OrderedArray all = velkor_embed::readSegment(segment, whole);
        const auto* allData = static_cast<const uint8_t*>(all.storage.data());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.story);
            SegmentRead q;
            q.rows = c.rows;
            q.cols = c.cols;
            const uint64_t before = velkor_codec::blocksDecoded();
            const velkor_embed::OrderedArray window = velkor_embed::readSegment(segment, q);
            EXPECT_EQ(velkor_codec::blocksDecoded() - before, c.blocks);
            const auto* data = static_cast<const uint8_t*>(window.storage.data());
            for (uint32_t j = 0; j < c.cols.count; ++j)
                for (uint32_t i = 0; i < c.rows.count; ++i) {
                    const size_t y = c.rows.start + size_t(i) * c.rows.step, x = c.cols.start + size_t(j) * c.cols.step;
                    ASSERT_EQ(data[i + size_t(c.rows.count) * j], allData[y + 700 * x]) << i << "," << j;
                }
        }
    }
}

}  // namespace
