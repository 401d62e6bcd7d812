// tests/module/read_test.cpp
//
// Whole reads, windows, decimations, single pixels and empty regions over a
// table of layouts, checked element by element against the pattern the
// fixture wrote; which bytes of the file a region read touches; and the
// failed buffer allocation of each mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "tests/fixture/fixture.h"
#include "tests/fixture/fixture_layout.h"
#include "tests/module/harness.h"
#include "tests/support/io_tap.h"

namespace {

using harness::Axis;
using harness::kInf;

struct Window {
    const char* story;
    std::optional<std::pair<Axis, Axis>> region;  // rows, columns; none = no second input
};

// Image 100 columns by 70 rows.
const Window kWindows[] = {
    {"whole image, no region", std::nullopt},
    {"window", std::pair{Axis{10, 1, 40}, Axis{20, 1, 77}}},
    {"decimated", std::pair{Axis{5, 10, 95}, Axis{0, 3, kInf}}},
    {"single pixel", std::pair{Axis{33, 1, 33}, Axis{71, 1, 71}}},
    {"empty: start beyond stop", std::pair{Axis{30, 1, 20}, Axis{0, 1, kInf}}},
    {"increment larger than a block", std::pair{Axis{0, 80, kInf}, Axis{3, 70, kInf}}},
};

struct Grid {
    uint32_t start, stop, incr;
    uint32_t count() const { return start > stop ? 0 : (stop - start) / incr + 1; }
};

Grid gridFor(const std::optional<std::pair<Axis, Axis>>& region, bool rows, uint32_t size)
{
    if (!region) return {0, size - 1, 1};
    const Axis a = rows ? region->first : region->second;
    auto clamp = [&](double v) { return std::min<uint32_t>(static_cast<uint32_t>(v), size - 1); };
    return {clamp(a.start), a.stop == kInf ? size - 1 : clamp(a.stop), static_cast<uint32_t>(a.incr)};
}

size_t storeWidth(unsigned bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8; }

// What the element of a stored sample must hold, read as a native unsigned
// integer of the element's width: whole-byte samples keep the file's
// big-endian bytes, narrower ones are unpacked to their value.
uint64_t expectedElement(uint64_t sample, unsigned bits)
{
    const size_t w = storeWidth(bits);
    if (bits != 16 && bits != 32 && bits != 64) return sample;
    uint64_t swapped = 0;
    for (size_t i = 0; i < w; ++i) swapped |= ((sample >> (8 * i)) & 0xFF) << (8 * (w - 1 - i));
    return swapped;
}

uint64_t elementAt(const hzArray& out, uint64_t index, size_t width)
{
    uint64_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(hz::dataOf(out)) + index * width, width);
    return v;
}

struct Blocks {
    uint32_t width, height;
};

TEST(Read, EveryModeDepthBlockingAndRegion)
{
    constexpr uint32_t kCols = 100, kRows = 70;
    const Blocks blockings[] = {{20, 10}, {64, 64}, {1, 1}, {128, 96}, {0, 0}, {33, 7}};
    fixture::TempDir dir;
    size_t checked = 0;
    for (char mode : {'B', 'S', 'P', 'R'})
        for (unsigned bits : {1u, 3u, 8u, 12u, 16u, 24u, 31u, 32u, 64u})
            for (uint32_t bands : {1u, 3u}) {
                const fixture::Image image = fixture::patternImage(kRows, kCols, bands, bits);
                for (const Blocks& b : blockings) {
                    const fixture::BlockLayout blockLayout{mode, b.width, b.height, fixture::kDefaultFiller};
                    const auto file = fixture::writeFixtureFile(dir.file("img"), image, blockLayout, 41);
                    nitf::Layout l = fixture::layoutOf(file, bits >= 17 ? 3 : 2);
                    l.planarConfiguration = std::string(1, mode) + "xx";  // only the first letter counts
                    hz::Array layout = harness::layoutInput(l);
                    for (const Window& w : kWindows) {
                        const std::string story = std::string(1, mode) + " " + std::to_string(bits) + " bits " +
                                                  std::to_string(bands) + " bands, blocks " + std::to_string(b.width) +
                                                  "x" + std::to_string(b.height) + ", " + w.story;
                        hz::Array region;
                        std::vector<const hzArray*> inputs{layout.get()};
                        if (w.region) {
                            region = harness::regionInput(w.region->first, w.region->second);
                            inputs.push_back(region.get());
                        }
                        hz::CallResult r = harness::call(harness::velkorModule(), inputs);
                        ASSERT_TRUE(r.ok()) << story << ": " << r.identifier << " " << r.message;
                        EXPECT_EQ(r.leftoverBlocks, 0u) << story;
                        const Grid rows = gridFor(w.region, true, kRows), cols = gridFor(w.region, false, kCols);
                        ASSERT_EQ(harness::shapeOf(*r.output), (std::vector<size_t>{rows.count(), cols.count(), bands}))
                            << story;
                        const size_t width = storeWidth(bits);
                        size_t mismatches = 0;
                        for (uint32_t band = 0; band < bands; ++band)
                            for (uint32_t c = 0; c < cols.count(); ++c)
                                for (uint32_t row = 0; row < rows.count(); ++row) {
                                    const uint64_t index = row + rows.count() * (c + uint64_t(cols.count()) * band);
                                    const uint64_t want =
                                        expectedElement(fixture::patternSample(rows.start + row * rows.incr,
                                                                               cols.start + c * cols.incr, band, bits),
                                                        bits);
                                    if (elementAt(*r.output, index, width) != want && mismatches++ < 3)
                                        ADD_FAILURE()
                                            << story << ": output (" << row << ", " << c << ", " << band << ")";
                                }
                        EXPECT_EQ(mismatches, 0u) << story;
                        ++checked;
                    }
                }
            }
    EXPECT_EQ(checked, 4u * 9 * 2 * std::size(blockings) * std::size(kWindows));
}

// The reads a region makes, (offset, bytes) of each, and how many seeks it
// took, from the tapped module.
struct FileCalls {
    std::set<std::pair<uint64_t, uint64_t>> reads;
    size_t seeks = 0;
};

FileCalls callsOf(const hzArray* layout, const hzArray* region)
{
    iotap::reset();
    hz::CallResult r = harness::call(harness::tappedModule(), {layout, region});
    EXPECT_TRUE(r.ok()) << r.identifier << " " << r.message;
    FileCalls calls;
    for (const auto& e : iotap::events()) {
        if (e.op == 'r') {
            EXPECT_TRUE(calls.reads.insert({e.offset, e.bytes}).second) << "a unit read twice";
        }
        if (e.op == 's') ++calls.seeks;
    }
    return calls;
}

TEST(Read, RegionReadsOnlyTheUnitsItNeeds)
{
    // 100 x 70 image, 64 x 64 blocks, 3 bands of 8 bits: 2 x 2 blocks.
    constexpr uint64_t kOffset = 37, kBandBlock = 64 * 64, kBandRow = 64;
    fixture::TempDir dir;
    const fixture::Image image = fixture::patternImage(70, 100, 3, 8);
    for (char mode : {'B', 'S', 'P', 'R'}) {
        const auto file = fixture::writeFixtureFile(dir.file("img"), image, {mode, 64, 64, 0}, kOffset);
        harness::Layout l;
        l.filename = file.path;
        l.imageWidth = 100;
        l.imageHeight = 70;
        l.samplesPerPixel = 3;
        l.planarConfiguration = std::string(1, mode);
        l.offsetStart = kOffset;
        l.tileWidth = l.tileHeight = 64;
        hz::Array layout = harness::layoutInput(l);
        // Rows 10 to 20 and columns 70 to 90 lie in block 1 alone.
        hz::Array inside = harness::regionInput({10, 1, 20}, {70, 1, 90});
        hz::Array everyOther = harness::regionInput({10, 2, 20}, {70, 1, 90});
        std::set<std::pair<uint64_t, uint64_t>> want, wantOther;
        for (uint64_t k = 0; k < 3; ++k) {
            if (mode == 'B') want.insert({kOffset + (1 * 3 + k) * kBandBlock, kBandBlock});
            if (mode == 'S') want.insert({kOffset + (k * 4 + 1) * kBandBlock, kBandBlock});
        }
        // Mode R reads the band-rows it wants that follow one another with
        // one read: rows 10 to 20 of the block, every band of each, at once;
        // every other row, the three band-rows of each row taken.
        const uint64_t rowStart = kOffset + 3 * kBandBlock;
        if (mode == 'R') want.insert({rowStart + 10 * 3 * kBandRow, 11 * 3 * kBandRow});
        for (uint64_t row = 10; row <= 20 && mode == 'R'; row += 2)
            wantOther.insert({rowStart + row * 3 * kBandRow, 3 * kBandRow});
        if (mode == 'P') want.insert({kOffset + 3 * kBandBlock, 3 * kBandBlock});
        if (mode != 'R') wantOther = want;
        // One seek to the image data, then one for each run of passed units
        // that a read follows: in mode S the block is read in each band's
        // pass, and every other row in mode R passes one row between reads.
        const size_t seeks = mode == 'S' ? 4 : 2;
        const FileCalls in = callsOf(layout.get(), inside.get());
        EXPECT_EQ(in.reads, want) << mode;
        EXPECT_EQ(in.seeks, seeks) << mode;
        const FileCalls other = callsOf(layout.get(), everyOther.get());
        EXPECT_EQ(other.reads, wantOther) << mode << ", every other row";
        EXPECT_EQ(other.seeks, mode == 'R' ? 7 : seeks) << mode << ", every other row";
        // A whole read is one stream, but for the filler rows that mode R
        // stores below the image in the bottom-left block.
        EXPECT_EQ(callsOf(layout.get(), nullptr).seeks, mode == 'R' ? 2u : 1u) << mode << ", whole image";
    }
}

TEST(Read, FailedBufferAllocationCarriesTheUnitSize)
{
    // 100 x 70, 64 x 64 blocks, 3 bands of 12 bits: a band-block is 6144
    // bytes, a pixel-interleaved block 18432, a band-row 96.
    fixture::TempDir dir;
    const fixture::Image image = fixture::patternImage(70, 100, 3, 12);
    const std::pair<char, uint64_t> units[] = {{'B', 6144}, {'S', 6144}, {'P', 18432}, {'R', 96}};
    const int fds = harness::openDescriptorCount();
    for (const auto& [mode, unit] : units) {
        const auto file = fixture::writeFixtureFile(dir.file("img"), image, {mode, 64, 64, 0});
        hz::Array layout = harness::layoutInput(fixture::layoutOf(file));
        const size_t allocations = harness::call(harness::velkorModule(), {layout.get()}).allocations;
        // Of all the call's allocations exactly one is the buffer, and its
        // failure names the unit's size.
        size_t bufferFailures = 0;
        for (size_t k = 0; k < allocations; ++k) {
            hz::CallOptions o;
            o.failAllocationAt = static_cast<long>(k);
            hz::CallResult r = harness::call(harness::velkorModule(), {layout.get()}, o);
            EXPECT_FALSE(r.ok()) << mode << " allocation " << k;
            if (r.message == "could not allocate " + std::to_string(unit) + " bytes") {
                EXPECT_EQ(r.identifier, "velkor:memoryAllocation");
                ++bufferFailures;
            }
        }
        EXPECT_EQ(bufferFailures, 1u) << mode;
        EXPECT_EQ(harness::openDescriptorCount(), fds) << mode;
        EXPECT_EQ(hz::liveHostBlocks(), 0u) << mode;
    }
}

TEST(Read, UnitsBeyondTheAllocatorAndShortFiles)
{
    fixture::TempDir dir;
    const std::string path = dir.file("short");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        const uint8_t bytes[] = {1, 2, 3, 4, 5};
        std::fwrite(bytes, 1, sizeof bytes, f);
        std::fclose(f);
    }
    harness::Layout l;
    l.filename = path;
    l.imageWidth = 4;
    l.imageHeight = 2;
    l.tileWidth = 4;
    l.tileHeight = 2;
    l.planarConfiguration = "B";
    hz::Array layout = harness::layoutInput(l);
    // The file holds 5 of the 8 bytes: the rest read as zeros, never stale.
    hz::CallResult r = harness::call(harness::velkorModule(), {layout.get()});
    ASSERT_TRUE(r.ok()) << r.message;
    const uint8_t want[] = {1, 5, 2, 0, 3, 0, 4, 0};
    EXPECT_EQ(std::memcmp(hz::dataOf(*r.output), want, 8), 0);

    // A band-block of 2^32 + 2^31 bytes cannot be asked of a 32-bit
    // allocator; the error carries the exact count.
    l.imageWidth = l.tileWidth = 98304;
    l.imageHeight = l.tileHeight = 65536;
    layout = harness::layoutInput(l);
    hz::Array onePixel = harness::regionInput({0, 1, 0}, {0, 1, 0});
    r = harness::call(harness::velkorModule(), {layout.get(), onePixel.get()});
    EXPECT_EQ(r.identifier, "velkor:memoryAllocation");
    EXPECT_NE(r.message.find("6442450944 bytes"), std::string::npos) << r.message;

    // A zero block size means one block spanning the image.
    l.imageWidth = 4;
    l.imageHeight = 2;
    l.tileWidth = l.tileHeight = 0;
    layout = harness::layoutInput(l);
    r = harness::call(harness::velkorModule(), {layout.get()});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(std::memcmp(hz::dataOf(*r.output), want, 8), 0);
}

TEST(Read, LayoutsClaimingFarMoreThanTheFileEndQuickly)
{
    // 4e9 x 4e9 one-pixel blocks over a 5-byte file, and blocks 4e9 rows
    // high in mode R: walking every claimed block or row would never end.
    fixture::TempDir dir;
    const std::string path = dir.file("tiny");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        const uint8_t bytes[] = {7, 8, 9, 10, 11};
        std::fwrite(bytes, 1, sizeof bytes, f);
        std::fclose(f);
    }
    for (char mode : {'B', 'S', 'P', 'R'}) {
        harness::Layout l;
        l.filename = path;
        l.imageWidth = l.imageHeight = 4e9;
        l.tileWidth = l.tileHeight = 1;
        l.planarConfiguration = std::string(1, mode);
        hz::Array layout = harness::layoutInput(l);
        hz::Array corners = harness::regionInput({0, 4e9 - 1, kInf}, {1, 4e9 - 2, kInf});
        hz::CallResult r = harness::call(harness::velkorModule(), {layout.get(), corners.get()});
        ASSERT_TRUE(r.ok()) << mode << ": " << r.message;
        ASSERT_EQ(harness::shapeOf(*r.output), (std::vector<size_t>{2, 2, 1})) << mode;
        const uint8_t* v = static_cast<uint8_t*>(hz::dataOf(*r.output));
        EXPECT_EQ(v[0], 8) << mode << ": pixel (0, 1) is the second byte";
        EXPECT_EQ(v[1] | v[2] | v[3], 0) << mode << ": pixels past the end of the file read as zeros";
    }
    harness::Layout tall;
    tall.filename = path;
    tall.imageWidth = 1;
    tall.imageHeight = 3;
    tall.tileWidth = 1;
    tall.tileHeight = 4e9;
    tall.planarConfiguration = "R";
    hz::Array layout = harness::layoutInput(tall);
    hz::CallResult r = harness::call(harness::velkorModule(), {layout.get()});
    ASSERT_TRUE(r.ok()) << r.message;
    const uint8_t want[] = {7, 8, 9};
    EXPECT_EQ(std::memcmp(hz::dataOf(*r.output), want, 3), 0);
}

TEST(Read, DataPast4GiBIsReadWhereItLies)
{
    // 65536 x 66000 8-bit pixels in blocks of 65536 x 1000: the last block
    // row begins past 4 GiB. A sparse file holds only the bytes the test
    // puts there: three pixels of the last row.
    constexpr uint64_t kOffset = 100, kWidth = 65536, kBlockRows = 1000;
    constexpr uint64_t kBandBlock = kWidth * kBlockRows;
    const uint64_t at = kOffset + 65 * kBandBlock + (65999 - 65000) * kWidth + 5;
    ASSERT_GT(at, uint64_t(1) << 32);
    fixture::TempDir dir;
    const std::string path = dir.file("sparse");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
        const uint8_t pixels[] = {0x11, 0x22, 0x33};
        std::fwrite(pixels, 1, 3, f);
        ASSERT_EQ(fseeko(f, static_cast<off_t>(kOffset + 66 * kBandBlock - 1), SEEK_SET), 0);
        std::fputc(0, f);
        std::fclose(f);
    }
    for (char mode : {'B', 'R'}) {
        harness::Layout l;
        l.filename = path;
        l.imageWidth = kWidth;
        l.imageHeight = 66000;
        l.tileWidth = kWidth;
        l.tileHeight = kBlockRows;
        l.offsetStart = kOffset;
        l.planarConfiguration = std::string(1, mode);
        hz::Array layout = harness::layoutInput(l);
        hz::Array lastRow = harness::regionInput({65999, 1, kInf}, {4, 1, 8});
        hz::CallResult r = harness::call(harness::velkorModule(), {layout.get(), lastRow.get()});
        ASSERT_TRUE(r.ok()) << mode << ": " << r.message;
        const uint8_t want[] = {0, 0x11, 0x22, 0x33, 0};
        ASSERT_EQ(harness::shapeOf(*r.output), (std::vector<size_t>{1, 5, 1}));
        EXPECT_EQ(std::memcmp(hz::dataOf(*r.output), want, 5), 0) << mode;
    }
}

}  // namespace
