// bench/scatter_bench.cpp
//
// In-memory scatter benchmarks: one random read unit scattered to every
// block position of an image, per-sample and by runs, into the same
// pre-touched output. The two outputs are compared once before timing.
// Mode R's run form takes batches of rows, as its traversal does.
#include "bench/scatter_bench.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "reading/block_walk.h"
#include "reading/scatter.h"
#include "request/descriptor.h"
#include "request/unpack.h"
#include "runtime/host_runtime.h"

namespace bench {

namespace {

// Compares two ways of scattering the same bytes, with no file involved. makeScene builds a Scene
// for each entry of kCases, runs both forms once and throws if their outputs differ; that run also
// touches the output's pages before any timing. registerScatterBenchmarks then hands out two
// closures sharing the scene, and printScatterSummary later looks up their medians by the same
// names. A scene's descriptor, geometry and unit must be filled before Scene::run is called.
struct ScatterCase {
    std::string name;
    char mode;  // 'B' band-blocks, 'P' pixel blocks, 'R' band-rows
    unsigned bits;
    uint16_t bands;
};

const ScatterCase kCases[] = {
    {"rgb8-B", 'B', 8, 3},    {"rgb8-P", 'P', 8, 3},  {"rgb8-R", 'R', 8, 3},    {"mono16-B", 'B', 16, 1},
    {"mono12-B", 'B', 12, 1}, {"mono1-B", 'B', 1, 1}, {"mono32-B", 'B', 32, 1},
};

// Picks the narrowest unsigned class that holds the depth, so 1 bit goes to uint8 and 12 bits to
// uint16.
hzClassID classFor(unsigned bits)
{
    return bits <= 8 ? hzUINT8_CLASS : bits <= 16 ? hzUINT16_CLASS : bits <= 32 ? hzUINT32_CLASS : hzUINT64_CLASS;
}

// Everything one scatter benchmark holds; shared by its two timed forms.
struct Scene {
    ScatterCase c;
    uint32_t size;
    // The descriptor, region and geometry are passed by address to the scatter routines, so they
    // live in the scene beside the buffer they describe.
    ImageDescriptor d{};
    RegionOfInterest region{};
    BlockGeometry g{};
    std::vector<uint8_t> unit;
    RunMover mover = nullptr;
    hz::Array output;

    uint64_t outputBytes() const { return hz::bytesOf(*output); }
    uint64_t rowBytes() const { return bandRowUnitBytes(&d, &g); }

    double run(bool runs)
    {
        const auto start = std::chrono::steady_clock::now();
        const uint8_t* buffer = unit.data();
        // Computed as in makeScene, where the unit is sized for one batch; a different value here
        // could run past the buffer.
        const uint64_t batchRows = rowBatchRows(&d, rowBytes(), g.blockHeight);
        // The image and its blocks are square, so one span serves for both rows and columns.
        const BlockSpan blocks = allBlocks(size, g.blockWidth);
        forEachBlock(blocks, blocks, blocks.count, &g, [&](uint32_t col, uint32_t row, uint64_t) {
            // A pixel block carries all bands at once, so it is scattered in one call and skips
            // the band loop.
            if (c.mode == 'P') {
                if (runs) scatterPixelBlockRuns(output.get(), buffer, unit.size(), col, row, &d, &region, &g, mover);
                else scatterPixelBlockPerSample(output.get(), buffer, col, row, &d, &region, &g);
                return true;
            }
            for (uint32_t band = 0; band < c.bands; ++band) {
                if (c.mode == 'B') {
                    if (runs)
                        scatterBandBlockRuns(output.get(), buffer, unit.size(), col, row, band, &d, &region, &g, mover);
                    else scatterBandBlockPerSample(output.get(), buffer, col, row, band, &d, &region, &g);
                } else if (runs) {
                    // As the traversal moves them: batches of its size, all bands.
                    if (band == 0)
                        for (uint32_t r = row; r < row + g.blockHeight; r += batchRows)
                            scatterBandRowBatchRuns(output.get(), buffer, unit.size(), col, r, uint32_t(batchRows),
                                                    rowBytes(), &d, &region, &g, mover);
                } else {
                    // The unit holds one batch only, so the row wraps at batchRows, and each row
                    // stores its bands side by side. With batches of 16 rows and 3 bands, row 18
                    // of a block, band 1, reads from (2 * 3 + 1) * rowBytes. The run form starts
                    // each batch at the buffer's beginning, so both forms see the same bytes.
                    for (uint32_t r = row; r < row + g.blockHeight; ++r)
                        scatterBandRowPerSample(output.get(),
                                                buffer + ((r - row) % batchRows * c.bands + band) * rowBytes(), col,
                                                band, r, &d, &region, &g);
                }
            }
            return true;
        });
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

std::shared_ptr<Scene> makeScene(const ScatterCase& c, uint32_t size)
{
    auto s = std::make_shared<Scene>();
    s->c = c;
    s->size = size;
    s->d.imageWidth = size;
    s->d.imageHeight = size;
    s->d.samplesPerPixel = c.bands;
    s->d.bitsPerSample = uint16_t(c.bits);
    s->d.pixelType = 1;
    s->d.tileWidth = 256;
    s->d.tileHeight = 256;
    s->d.unpacker = chooseUnpacker(c.bits);
    // The bounds are inclusive, hence size - 1, and steps of 1 cover the full image.
    s->region = RegionOfInterest{false, 0, size - 1, 1, 0, size - 1, 1};
    // Set before the unit is sized, because rowBytes() and the unit-size functions read it. For 12
    // bits the count passed in is 12 * 256 * 256 = 786,432 bits.
    s->g = BlockGeometry{256, 256, packedBytes(uint64_t(c.bits) * 256 * 256)};
    const uint64_t unitBytes = c.mode == 'P' ? pixelBlockUnitBytes(&s->d, &s->g)
                               : c.mode == 'R'
                                   ? rowBatchRows(&s->d, s->rowBytes(), s->g.blockHeight) * c.bands * s->rowBytes()
                                   : bandBlockUnitBytes(&s->d, &s->g);
    s->unit.resize(unitBytes);
    // The seed depends only on depth and mode, so a case gets the same bytes in every run: rgb8-B
    // uses 8 * 131 + 66 = 1114.
    std::mt19937_64 random(c.bits * 131 + c.mode);
    for (auto& b : s->unit) b = uint8_t(random());
    s->mover = chooseRunMover(c.bits);
    const size_t dims[3] = {size, size, c.bands};
    s->output = hz::makeNumeric(classFor(c.bits), dims);

    // Same bytes both ways, or the comparison means nothing.
    s->run(false);
    // Copied out because the second run writes into the same array.
    std::vector<uint8_t> perSample(static_cast<uint8_t*>(hz::dataOf(*s->output)),
                                   static_cast<uint8_t*>(hz::dataOf(*s->output)) + s->outputBytes());
    // Without clearing, elements that the run form failed to write would still hold the per-sample
    // result and compare equal.
    std::memset(hz::dataOf(*s->output), 0, s->outputBytes());
    s->run(true);
    if (std::memcmp(perSample.data(), hz::dataOf(*s->output), s->outputBytes()) != 0)
        throw std::runtime_error("scatter " + c.name + ": run form differs from the per-sample routine");
    return s;
}

// Both sizes are multiples of the 256-pixel block, 4 or 16 blocks a side, so no block is cut off
// at the image's edge.
uint32_t sceneSize(bool quick) { return quick ? 1024 : 4096; }

}  // namespace

void registerScatterBenchmarks(bool quick, RegisterTimed registerTimed)
{
    for (const ScatterCase& c : kCases) {
        // The shared pointer is copied into both closures, which keeps the scene alive after this
        // function returns, until the benchmarks have run.
        auto scene = makeScene(c, sceneSize(quick));
        registerTimed("scatter/" + c.name + "/per_sample", scene->outputBytes(), 5,
                      [scene] { return scene->run(false); });
        registerTimed("scatter/" + c.name + "/runs", scene->outputBytes(), 5, [scene] { return scene->run(true); });
    }
}

void printScatterSummary(MedianOf medianOf)
{
    std::printf("\nScatter alone, in memory (output pre-touched): per-sample routine vs run form\n");
    std::printf("%-12s %14s %10s %9s\n", "case", "per-sample ms", "runs ms", "speed-up");
    for (const ScatterCase& c : kCases) {
        const double slow = medianOf("scatter/" + c.name + "/per_sample"),
                     fast = medianOf("scatter/" + c.name + "/runs");
        // A negative median means the case was not run, for instance because of a benchmark
        // filter; the second test also avoids dividing by zero.
        if (slow < 0 || fast <= 0) continue;
        std::printf("%-12s %14.2f %10.2f %9.1f\n", c.name.c_str(), slow * 1e3, fast * 1e3, slow / fast);
    }
}

}  // namespace bench
