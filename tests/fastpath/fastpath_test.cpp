// tests/fastpath/fastpath_test.cpp
//
// The fast path must write exactly what the per-sample routines write: the
// same elements, the same bytes, and nothing else. Each case draws a random
// layout (image, block and band sizes, depth 1 to 32 or 64) and region
// (whole or a rectangle, increments from 1 to beyond a block), fills every
// read unit with random bytes, and scatters every block of the image both
// ways into outputs that start out holding the same random junk, so an
// element written by one form and not the other shows. Large layouts are
// drawn too, so the square transposes, not only their edge loops, are hit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reading/block_walk.h"
#include "reading/scatter.h"
#include "request/descriptor.h"
#include "request/unpack.h"
#include "runtime/host_runtime.h"

namespace {

hzClassID classFor(unsigned bits)
{
    return bits <= 8 ? hzUINT8_CLASS : bits <= 16 ? hzUINT16_CLASS : bits <= 32 ? hzUINT32_CLASS : hzUINT64_CLASS;
}

struct Scene {
    ImageDescriptor d{};
    RegionOfInterest region{};
    BlockGeometry g{};
    std::string story;
};

uint32_t draw(std::mt19937_64& random, uint32_t lo, uint32_t hi)
{
    return std::uniform_int_distribution<uint32_t>(lo, hi)(random);
}

// A layout and a region as decodeRegion leaves them: bounds inside the
// image, `subset` clear exactly when they are the whole image.
Scene drawScene(std::mt19937_64& random, unsigned bits, bool large)
{
    Scene s;
    const uint32_t maxSide = large ? 320 : 70;
    s.d.imageWidth = draw(random, 1, maxSide);
    s.d.imageHeight = draw(random, 1, maxSide);
    s.d.samplesPerPixel = uint16_t(draw(random, 1, 4));
    s.d.bitsPerSample = uint16_t(bits);
    s.d.pixelType = 1;
    s.d.tileWidth = draw(random, 1, large ? 200 : 40);
    s.d.tileHeight = draw(random, 1, large ? 200 : 40);
    s.d.unpacker = chooseUnpacker(bits);
    s.g = BlockGeometry{s.d.tileWidth, s.d.tileHeight, packedBytes(uint64_t(bits) * s.d.tileWidth * s.d.tileHeight)};

    RegionOfInterest& r = s.region;
    const bool whole = draw(random, 0, 3) == 0;
    auto axis = [&](uint32_t size, uint32_t& start, uint32_t& stop, uint32_t& incr) {
        start = whole ? 0 : draw(random, 0, size - 1);
        stop = whole ? size - 1 : draw(random, start, size - 1);
        const uint32_t kind = draw(random, 0, 5);
        incr = kind < 3 ? 1 : kind < 5 ? draw(random, 2, 5) : draw(random, 6, 3 * maxSide);
    };
    axis(s.d.imageHeight, r.rowStart, r.rowStop, r.rowIncr);
    axis(s.d.imageWidth, r.colStart, r.colStop, r.colIncr);
    r.subset =
        !(r.colStart == 0 && r.rowStart == 0 && r.colStop == s.d.imageWidth - 1 && r.rowStop == s.d.imageHeight - 1);

    std::ostringstream o;
    o << bits << " bits, " << s.d.imageHeight << " x " << s.d.imageWidth << " x " << s.d.samplesPerPixel << ", blocks "
      << s.d.tileHeight << " x " << s.d.tileWidth << ", rows " << r.rowStart << ":" << r.rowIncr << ":" << r.rowStop
      << ", columns " << r.colStart << ":" << r.colIncr << ":" << r.colStop << (r.subset ? ", subset" : ", whole");
    s.story = o.str();
    return s;
}

uint32_t gridCount(uint32_t start, uint32_t stop, uint32_t incr) { return (stop - start) / incr + 1; }

// The same random junk in both outputs, so untouched elements must match too.
struct Outputs {
    hz::Array perSample, runs;
};

Outputs makeOutputs(const Scene& s, std::mt19937_64& random)
{
    const size_t dims[3] = {gridCount(s.region.rowStart, s.region.rowStop, s.region.rowIncr),
                            gridCount(s.region.colStart, s.region.colStop, s.region.colIncr), s.d.samplesPerPixel};
    Outputs o{hz::makeNumeric(classFor(s.d.bitsPerSample), dims), hz::makeNumeric(classFor(s.d.bitsPerSample), dims)};
    auto* a = static_cast<uint8_t*>(hz::dataOf(*o.perSample));
    for (size_t i = 0; i < hz::bytesOf(*o.perSample); ++i) a[i] = uint8_t(random());
    std::memcpy(hz::dataOf(*o.runs), a, hz::bytesOf(*o.perSample));
    return o;
}

std::vector<uint8_t> randomBytes(std::mt19937_64& random, uint64_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(random());
    return v;
}

// Index of the first byte where the outputs differ, or -1.
long firstDifference(const Outputs& o)
{
    const auto* a = static_cast<const uint8_t*>(hz::dataOf(*o.perSample));
    const auto* b = static_cast<const uint8_t*>(hz::dataOf(*o.runs));
    for (size_t i = 0; i < hz::bytesOf(*o.perSample); ++i)
        if (a[i] != b[i]) return long(i);
    return -1;
}

bool onGridRow(uint32_t row, const RegionOfInterest& r)
{
    return r.rowStart <= row && row <= r.rowStop && (row - r.rowStart) % r.rowIncr == 0;
}

// Scatters every block of the scene both ways, as the mode's traversal
// would hand them over: the module's own block loop and unit sizes
// (reading/block_walk.h) over the whole grid, also the blocks that miss
// the region, which neither form may write to.
void scatterWholeImage(char mode, const Scene& s, Outputs& o, std::mt19937_64& random)
{
    const ImageDescriptor* d = &s.d;
    const RegionOfInterest* region = &s.region;
    const BlockGeometry* g = &s.g;
    const RunMover mover = chooseRunMover(d->bitsPerSample);
    ASSERT_NE(mover, nullptr);
    const uint32_t bands = d->samplesPerPixel;
    const uint64_t rowBytes = bandRowUnitBytes(d, g);
    const BlockSpan rows = allBlocks(d->imageHeight, g->blockHeight);
    const BlockSpan columns = allBlocks(d->imageWidth, g->blockWidth);
    forEachBlock(rows, columns, columns.count, g, [&](uint32_t c, uint32_t r, uint64_t) {
        if (mode == 'B' || mode == 'S') {
            for (uint32_t band = 0; band < bands; ++band) {
                const auto unit = randomBytes(random, bandBlockUnitBytes(d, g));
                scatterBandBlockPerSample(o.perSample.get(), unit.data(), c, r, band, d, region, g);
                scatterBandBlockRuns(o.runs.get(), unit.data(), unit.size(), c, r, band, d, region, g, mover);
            }
        } else if (mode == 'P') {
            const auto unit = randomBytes(random, pixelBlockUnitBytes(d, g));
            scatterPixelBlockPerSample(o.perSample.get(), unit.data(), c, r, d, region, g);
            scatterPixelBlockRuns(o.runs.get(), unit.data(), unit.size(), c, r, d, region, g, mover);
        } else {
            // Mode R: the grid rows of the block, band-rows band 0 first,
            // moved by the fast path one row at a time or in batches of
            // any size (the traversal's size is one of them).
            const bool batched = (rowBytes * 8) % d->bitsPerSample == 0 && draw(random, 0, 2) != 0;
            const uint32_t batchRows = draw(random, 1, 70);
            std::vector<uint8_t> batch;
            uint32_t batchFirst = 0, inBatch = 0;
            auto flush = [&] {
                scatterBandRowBatchRuns(o.runs.get(), batch.data(), batch.size(), c, batchFirst, inBatch, rowBytes, d,
                                        region, g, mover);
                batch.clear();
                inBatch = 0;
            };
            const uint64_t end = std::min<uint64_t>(uint64_t(r) + g->blockHeight, d->imageHeight);
            for (uint64_t y = r; y < end; ++y) {
                if (!onGridRow(uint32_t(y), s.region)) continue;
                if (inBatch == 0) batchFirst = uint32_t(y);
                for (uint32_t band = 0; band < bands; ++band) {
                    const auto unit = randomBytes(random, rowBytes);
                    scatterBandRowPerSample(o.perSample.get(), unit.data(), c, band, uint32_t(y), d, region, g);
                    if (batched) batch.insert(batch.end(), unit.begin(), unit.end());
                    else
                        scatterBandRowRuns(o.runs.get(), unit.data(), unit.size(), c, band, uint32_t(y), d, region, g,
                                           mover);
                }
                if (batched && ++inBatch == batchRows) flush();
            }
            if (batched && inBatch) flush();
        }
        return true;
    });
}

std::vector<unsigned> everyDepth()
{
    std::vector<unsigned> depths;
    for (unsigned b = 1; b <= 32; ++b) depths.push_back(b);
    depths.push_back(64);
    return depths;
}

class RunsMatchPerSample : public ::testing::TestWithParam<char> {};

TEST_P(RunsMatchPerSample, EveryDepthOnRandomLayoutsAndRegions)
{
    const char mode = GetParam();
    for (unsigned bits : everyDepth()) {
        std::mt19937_64 random(uint64_t(mode) * 1000 + bits);
        const int trials = 24;
        for (int trial = 0; trial < trials; ++trial) {
            // The last few trials are large: rows and columns enough for whole tiles.
            const Scene s = drawScene(random, bits, trial >= trials - 4);
            Outputs o = makeOutputs(s, random);
            scatterWholeImage(mode, s, o, random);
            const long at = firstDifference(o);
            ASSERT_EQ(at, -1) << "mode " << mode << ", " << s.story << ": outputs differ at byte " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RunsMatchPerSample, ::testing::Values('B', 'S', 'P', 'R'),
                         [](const ::testing::TestParamInfo<char>& info) { return std::string(1, info.param); });

// The 8-byte loads of packed samples must stop at the end of the unit: the
// samples in its last bytes come out as the per-sample routine reads them.
TEST(RunMovers, PackedSamplesAtTheEndOfTheUnit)
{
    for (unsigned bits : {1u, 3u, 12u, 31u}) {
        const uint32_t count = 37;
        const uint64_t unitBytes = packedBytes(uint64_t(bits) * count);
        std::mt19937_64 random(bits);
        // The unit ends where its allocation does (an overread shows under the sanitizers).
        std::vector<uint8_t> storage = randomBytes(random, unitBytes);
        const uint8_t* unit = storage.data();
        Scene s;
        s.d.imageWidth = count;
        s.d.imageHeight = 1;
        s.d.samplesPerPixel = 1;
        s.d.bitsPerSample = uint16_t(bits);
        s.d.pixelType = 1;
        s.d.tileWidth = count;
        s.d.tileHeight = 1;
        s.d.unpacker = chooseUnpacker(bits);
        s.g = BlockGeometry{count, 1, unitBytes};
        s.region = RegionOfInterest{false, 0, count - 1, 1, 0, 0, 1};
        Outputs o = makeOutputs(s, random);
        scatterBandBlockPerSample(o.perSample.get(), unit, 0, 0, 0, &s.d, &s.region, &s.g);
        scatterBandBlockRuns(o.runs.get(), unit, unitBytes, 0, 0, 0, &s.d, &s.region, &s.g, chooseRunMover(bits));
        EXPECT_EQ(firstDifference(o), -1) << bits << " bits";
    }
}

TEST(RunMovers, ChosenForEveryDepthTheGateAdmits)
{
    for (unsigned bits : everyDepth()) EXPECT_NE(chooseRunMover(bits), nullptr) << bits << " bits";
    for (unsigned bits : {0u, 33u, 63u, 65u}) EXPECT_EQ(chooseRunMover(bits), nullptr) << bits << " bits";
}

}  // namespace
