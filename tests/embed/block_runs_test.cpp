// tests/embed/block_runs_test.cpp
//
// NM images whose block mask omits blocks or records them out of file
// order, read through the embedding layer in block runs: in every IMODE,
// with edge blocks, through regions with steps, with a pad value and
// without, at 8 and 16 bits. Each read must equal the array the fixture was
// written from, the omitted blocks holding the pad value; no descriptor is
// left open and no host block held. Also the LUT colouring of values
// inside and past a table.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "embed/block_runs.h"
#include "embed/lut.h"
#include "embed/module.h"
#include "nitf/writer.h"
#include "tests/fixture/fixture.h"

using namespace layout_contract;

namespace {

constexpr uint32_t kBands = 3;

// The image of a case: rows x cols in square blocks of `side`.
struct Grid {
    uint32_t rows, cols, side;
    uint32_t across() const { return (cols + side - 1) / side; }
    uint32_t down() const { return (rows + side - 1) / side; }
};
constexpr Grid kThreeByThree{37, 45, 16};  // 3 x 3 blocks, partial at the edges
Grid grid = kThreeByThree;                 // the grid of the case being read

uint64_t valueAt(uint32_t r, uint32_t c, uint32_t b, unsigned bits)
{
    return (uint64_t(r) * 131 + uint64_t(c) * 7 + uint64_t(b) * 1001) & ((uint64_t(1) << bits) - 1);
}

size_t openDescriptors()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

struct MaskedCase {
    char mode;
    unsigned bits;
    std::set<uint32_t> omitted;  // record numbers (band-major in IMODE S)
    bool reversed;               // present units stored last record first
    unsigned padBits;            // 0: no pad code, omitted blocks read as 0
    uint64_t padCode;
    bool shuffled = false;  // present units stored in a fixed random order
};

// The bytes of one record's unit: a whole block (B, P, R) or one band-block (S).
std::vector<uint8_t> unitBytes(char mode, unsigned bits, uint32_t record)
{
    const uint32_t blocks = grid.across() * grid.down();
    const uint32_t band = mode == 'S' ? record / blocks : 0, block = mode == 'S' ? record % blocks : record;
    const uint32_t y0 = block / grid.across() * grid.side, x0 = block % grid.across() * grid.side;
    std::vector<uint8_t> out;
    auto put = [&](uint32_t i, uint32_t j, uint32_t b) {
        const uint64_t v = valueAt(y0 + i, x0 + j, b, bits);
        for (unsigned k = bits / 8; k-- > 0;) out.push_back(uint8_t(v >> (8 * k)));
    };
    for (uint32_t i = 0; i < grid.side; ++i) {
        if (mode == 'S') {
            for (uint32_t j = 0; j < grid.side; ++j) put(i, j, band);
        } else if (mode == 'P') {
            for (uint32_t j = 0; j < grid.side; ++j)
                for (uint32_t b = 0; b < kBands; ++b) put(i, j, b);
        } else if (mode == 'R') {
            for (uint32_t b = 0; b < kBands; ++b)
                for (uint32_t j = 0; j < grid.side; ++j) put(i, j, b);
        }
    }
    if (mode == 'B')
        for (uint32_t b = 0; b < kBands; ++b)
            for (uint32_t i = 0; i < grid.side; ++i)
                for (uint32_t j = 0; j < grid.side; ++j) put(i, j, b);
    return out;
}

std::string writeMasked(const fixture::TempDir& dir, const MaskedCase& c)
{
    nitf::ImageToWrite image;
    image.rows = grid.rows, image.cols = grid.cols, image.bands = kBands, image.nbpp = c.bits;
    image.irep = "RGB", image.imode = c.mode, image.blockWidth = grid.side, image.blockHeight = grid.side;
    image.ic = "NM";
    image.mask.blockRecords = true;
    image.mask.padCodeBits = c.padBits, image.mask.padCode = c.padCode;
    const uint32_t records = grid.across() * grid.down() * (c.mode == 'S' ? kBands : 1);
    std::vector<uint32_t> order(records);
    std::iota(order.begin(), order.end(), 0);
    if (c.reversed) std::reverse(order.begin(), order.end());
    if (c.shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(20261226));
    image.mask.blockOffsets.assign(records, 0xFFFFFFFF);
    std::vector<uint8_t> data;
    for (uint32_t record : order) {
        if (c.omitted.count(record)) continue;
        image.mask.blockOffsets[record] = uint32_t(data.size());
        const std::vector<uint8_t> unit = unitBytes(c.mode, c.bits, record);
        data.insert(data.end(), unit.begin(), unit.end());
    }
    image.data = nitf::ImageData::fromBytes(std::move(data));
    nitf::FileToWrite f;
    f.images = {image};
    const std::string path = dir.file(std::string("masked-") + c.mode + ".ntf");
    nitf::writeNitf(path, f);
    return path;
}

bool isOmitted(const MaskedCase& c, uint32_t r, uint32_t col, uint32_t b)
{
    const uint32_t block = r / grid.side * grid.across() + col / grid.side;
    return c.omitted.count(c.mode == 'S' ? b * grid.across() * grid.down() + block : block) > 0;
}

// Element (i, j, b) of a column-major output of rows x cols x bands.
uint64_t elementAt(const velkor_embed::ModuleOutput& out, size_t i, size_t j, size_t b)
{
    const size_t bytes = out.type->bytes;
    const auto* p =
        static_cast<const uint8_t*>(hz::dataOf(*out.array)) + (i + out.shape[0] * (j + out.shape[1] * b)) * bytes;
    uint64_t v = 0;
    for (size_t k = 0; k < bytes; ++k) v = (v << 8) | p[out.order == ByteOrder::Big ? k : bytes - 1 - k];
    return v;
}

std::string compare(const velkor_embed::ModuleOutput& out, const MaskedCase& c, const velkor_embed::AxisRange& rows,
                    const velkor_embed::AxisRange& cols)
{
    if (out.shape != std::vector<size_t>{rows.count(), cols.count(), kBands}) return "wrong shape";
    const uint64_t pad = c.padBits ? c.padCode & ((uint64_t(1) << c.bits) - 1) : 0;
    for (size_t b = 0; b < kBands; ++b)
        for (size_t j = 0; j < cols.count(); ++j)
            for (size_t i = 0; i < rows.count(); ++i) {
                const uint32_t r = rows.start + uint32_t(i) * rows.incr, col = cols.start + uint32_t(j) * cols.incr;
                const uint64_t want = isOmitted(c, r, col, uint32_t(b)) ? pad : valueAt(r, col, uint32_t(b), c.bits);
                const uint64_t got = elementAt(out, i, j, b);
                if (got != want)
                    return "(" + std::to_string(r) + ", " + std::to_string(col) + ", " + std::to_string(b) +
                           "): " + std::to_string(got) + " instead of " + std::to_string(want);
            }
    return "";
}

struct Region {
    velkor_embed::AxisRange rows, cols;
};

// Every case read through every region must equal the array it was written
// from, leaving no descriptor open and no host block held.
void expectReadAsWritten(std::span<const MaskedCase> cases, std::span<const Region> regions)
{
    velkor_embed::setModulePath(VELKOR_MODULE_PATH);
    fixture::TempDir dir;
    for (const MaskedCase& c : cases) {
        const std::string path = writeMasked(dir, c);
        const nitf::NitfFile file = nitf::readNitf(path);
        const nitf::ImageSegment& image = file.images.at(0);
        ASSERT_TRUE(image.readable) << c.mode << ": " << image.refusal.message;
        EXPECT_EQ(image.mask.omittedBlocks, c.omitted.size());
        EXPECT_TRUE(nitf::readsInBlockRuns(image)) << c.mode;
        EXPECT_NO_THROW(nitf::checkDataPresent(image, file.fileSize));
        for (const Region& region : regions) {
            const size_t descriptors = openDescriptors();
            {
                const velkor_embed::ModuleOutput out =
                    velkor_embed::readSegmentRegion(path, image, region.rows, region.cols);
                EXPECT_EQ(compare(out, c, region.rows, region.cols), "")
                    << c.mode << c.bits << (c.reversed ? " reversed" : "") << " rows " << region.rows.start << ":"
                    << region.rows.stop << ":" << region.rows.incr << " cols " << region.cols.start << ":"
                    << region.cols.stop << ":" << region.cols.incr;
            }
            EXPECT_EQ(openDescriptors(), descriptors);
            EXPECT_EQ(hz::liveHostBlocks(), 0u);
        }
    }
}

TEST(BlockRuns, OmittedAndReorderedBlocksReadAsWritten)
{
    grid = kThreeByThree;
    const MaskedCase cases[] = {
        {'B', 8, {1, 4, 8}, false, 8, 0x7F},
        {'B', 16, {0, 5}, true, 16, 0x1234},
        {'P', 8, {1, 2, 3, 6}, false, 0, 0},
        {'P', 16, {}, true, 0, 0},  // nothing omitted, stored in reverse
        {'R', 8, {4, 7}, true, 8, 0xA5},
        {'R', 16, {2, 8}, false, 16, 0xFABC},
        {'S', 8, {1, 9 + 4, 18 + 8}, false, 8, 0x33},
        {'S', 16, {0, 10, 26}, true, 0, 0},
    };
    const velkor_embed::AxisRange whole{0, 1, grid.rows - 1}, allColumns{0, 1, grid.cols - 1};
    const Region regions[] = {
        {whole, allColumns},        {{5, 3, 35}, {10, 2, 44}},  // steps across edge and omitted blocks
        {{20, 1, 20}, {20, 1, 20}},                             // one pixel inside block 4
        {{33, 1, 36}, {40, 1, 44}},                             // inside the bottom-right edge block
        {{0, 17, 34}, {0, 16, 32}},                             // one row and column per block
    };
    expectReadAsWritten(cases, regions);
}

// Block rows of many runs (small blocks stored in reverse, or every other
// one omitted) are read a whole block row per call, and blocks scattered
// over the file in file order: the same arrays, in every mode, through
// steps that cross blocks, edges and omitted blocks.
TEST(BlockRuns, BlockRowsOfManyRunsReadAsWritten)
{
    grid = {7, 61, 2};  // 31 x 4 blocks of 2 x 2, partial at the right and bottom
    std::set<uint32_t> everyOther, sBandsEveryOther;
    for (uint32_t k = 1; k < 31 * 4; k += 2) everyOther.insert(k);
    for (uint32_t k = 0; k < 31 * 4 * kBands; k += 2) sBandsEveryOther.insert(k);
    const MaskedCase cases[] = {
        {'B', 8, {}, true, 0, 0},
        {'B', 16, everyOther, false, 16, 0x1234},
        {'P', 8, {3, 40, 77}, true, 8, 0x7F},
        {'P', 16, everyOther, true, 0, 0},
        {'R', 8, everyOther, false, 8, 0xA5},
        {'R', 16, {}, true, 0, 0},
        {'S', 8, sBandsEveryOther, false, 8, 0x33},
        {'S', 16, {5, 31 * 4 + 6, 2 * 31 * 4 + 7}, true, 16, 0xFABC},
        // Scattered over the file: the blocks of all rows read in file order.
        {'B', 8, {}, false, 0, 0, true},
        {'P', 16, {2, 50, 99}, false, 16, 0x1234, true},
        {'R', 8, everyOther, false, 8, 0xA5, true},
        {'S', 16, sBandsEveryOther, false, 0, 0, true},
    };
    const Region regions[] = {
        {{0, 1, 6}, {0, 1, 60}},  // whole
        {{1, 2, 5}, {1, 3, 58}},  // steps across blocks
        {{6, 1, 6}, {3, 5, 60}},  // the bottom edge row, into the right edge block
        {{2, 1, 3}, {9, 1, 9}},   // one column
    };
    expectReadAsWritten(cases, regions);

    // One call per block row (per band in IMODE S), not one per run; blocks
    // scattered over the file, one call for all of them (every band's in S).
    fixture::TempDir dir;
    for (const MaskedCase& c : {cases[0], cases[6], cases[8], cases[11]}) {
        const std::string path = writeMasked(dir, c);
        const nitf::NitfFile file = nitf::readNitf(path);
        size_t calls = 0;
        velkor_embed::ModuleCalls counted;
        counted.module = &velkor_embed::moduleAt(VELKOR_MODULE_PATH);
        counted.options = [&](size_t) {
            ++calls;
            return hz::CallOptions{};
        };
        const velkor_embed::ModuleOutput out =
            velkor_embed::readSegmentRegion(path, file.images.at(0), regions[0].rows, regions[0].cols, counted);
        EXPECT_EQ(compare(out, c, regions[0].rows, regions[0].cols), "") << c.mode;
        EXPECT_EQ(calls, c.shuffled ? 1 : grid.down() * (c.mode == 'S' ? kBands : 1)) << c.mode;
    }

    // Blocks of 4 x 4 scattered: steps that take several rows of one block.
    grid = {13, 30, 4};  // 8 x 4 blocks, partial at the right and bottom
    const MaskedCase taller[] = {{'B', 16, {3, 9}, false, 16, 0x1234, true}, {'R', 8, {}, false, 0, 0, true}};
    const Region steps[] = {{{0, 1, 12}, {0, 1, 29}}, {{0, 2, 12}, {1, 3, 28}}, {{1, 3, 10}, {2, 1, 25}}};
    expectReadAsWritten(taller, steps);
    grid = kThreeByThree;
}

// A sparse NITF file whose first segment holds 5 GiB: the segments after it
// start past 4 GiB and read where they lie, in modes B and R, whole and
// through a region.
TEST(LargeFile, SegmentsPast4GiBReadWhereTheyLie)
{
    grid = kThreeByThree;
    velkor_embed::setModulePath(VELKOR_MODULE_PATH);
    nitf::ImageToWrite big;
    big.rows = 81920, big.cols = 65536, big.blockWidth = big.blockHeight = 8192;
    big.data.length = nitf::blockDataBytes(big);
    big.data.write = [length = big.data.length](std::ostream& out) {  // a hole: no disk is used
        out.seekp(static_cast<std::streamoff>(length - 1), std::ios::cur);
        out.put('\x01');
    };
    nitf::FileToWrite f;
    f.images = {big};
    for (char mode : {'B', 'R'}) {
        nitf::ImageToWrite small;
        small.rows = small.cols = grid.side, small.bands = kBands, small.irep = "RGB", small.imode = mode;
        small.blockWidth = small.blockHeight = grid.side;
        small.data = nitf::ImageData::fromBytes(unitBytes(mode, 8, 0));
        f.images.push_back(small);
    }
    fixture::TempDir dir;
    const std::string path = dir.file("sparse-5GiB.ntf");
    nitf::writeNitf(path, f);
    const nitf::NitfFile file = nitf::readNitf(path);
    const MaskedCase plain[] = {{'B', 8, {}, false, 0, 0}, {'R', 8, {}, false, 0, 0}};
    const struct {
        velkor_embed::AxisRange rows, cols;
    } regions[] = {{{0, 1, grid.side - 1}, {0, 1, grid.side - 1}}, {{3, 2, 15}, {5, 3, 14}}};
    for (int k = 0; k < 2; ++k) {
        const nitf::ImageSegment& image = file.images.at(size_t(k) + 1);
        ASSERT_TRUE(image.readable) << image.refusal.identifier << ": " << image.refusal.message;
        ASSERT_GT(image.dataOffset, uint64_t(1) << 32);
        for (const auto& region : regions) {
            const velkor_embed::ModuleOutput out =
                velkor_embed::readSegmentRegion(path, image, region.rows, region.cols);
            // compare() takes the image as grid.rows x grid.cols; these positions lie inside 16 x 16.
            EXPECT_EQ(compare(out, plain[k], region.rows, region.cols), "") << plain[k].mode;
        }
    }
    EXPECT_EQ(hz::liveHostBlocks(), 0u);
}

TEST(BlockRuns, PadValueIsTheCodeInTheSampleWidth)
{
    nitf::ImageSegment image;
    image.nbpp = 8;
    EXPECT_EQ(velkor_embed::padValue(image), 0u);  // no mask
    image.mask.present = true;
    image.mask.tpxcdlnth = 8, image.mask.padCode = 0x7F;
    EXPECT_EQ(velkor_embed::padValue(image), 0x7Fu);
    image.mask.tpxcdlnth = 16, image.mask.padCode = 0x1FF;
    EXPECT_EQ(velkor_embed::padValue(image), 0xFFu);  // wider than the samples: their low bits
    image.mask.tpxcdlnth = 0;
    EXPECT_EQ(velkor_embed::padValue(image), 0u);  // no code: 0
}

TEST(ColourTables, ValuesPastTheTableGiveZero)
{
    velkor_embed::ColourTables tables;
    tables.count = 3, tables.entries = 2;
    tables.bytes = {10, 20, 30, 40, 50, 60};  // red {10, 20}, green {30, 40}, blue {50, 60}
    const std::array<size_t, 3> shape{2, 2, 1};
    velkor_embed::ModuleOutput in;
    in.array = hz::makeNumeric(hzUINT8_CLASS, shape);
    in.shape = {2, 2, 1};
    in.type = ElementType{ElementKind::Unsigned, 1};
    const uint8_t samples[] = {0, 1, 2, 255};
    std::memcpy(hz::dataOf(*in.array), samples, sizeof samples);
    {
        const velkor_embed::ModuleOutput out = velkor_embed::applyColourTables(in, tables);
        ASSERT_EQ(out.shape, (std::vector<size_t>{2, 2, 3}));
        const auto* p = static_cast<const uint8_t*>(hz::dataOf(*out.array));
        EXPECT_EQ(std::vector<uint8_t>(p, p + 12), (std::vector<uint8_t>{10, 20, 0, 0, 30, 40, 0, 0, 50, 60, 0, 0}));
    }
    velkor_embed::ModuleOutput floats;
    floats.array = hz::makeNumeric(hzSINGLE_CLASS, shape);
    floats.shape = {2, 2, 1};
    floats.type = ElementType{ElementKind::Float, 4};
    EXPECT_THROW(velkor_embed::applyColourTables(floats, tables), nitf::Error);
    EXPECT_THROW(velkor_embed::applyColourTables(in, velkor_embed::ColourTables{}), nitf::Error);
}

}  // namespace
