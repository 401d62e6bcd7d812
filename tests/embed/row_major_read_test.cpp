// tests/embed/row_major_read_test.cpp
//
// Row-major reads from the file's rows: on random layouts of every mode and
// whole-byte depth, regions and band choices, C order and bands first,
// swapped or as stored, into new arrays and given ones, on the pool, they
// hold exactly what the module's column-major read reordered holds; a file
// cut short reads zeros where the module reads them; the reads they take
// and leave to the module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "embed/module.h"
#include "embed/ordered_read.h"
#include "embed/parallel_read.h"
#include "embed/pool.h"
#include "embed/row_major_read.h"
#include "nitf/error.h"
#include "tests/fixture/fixture.h"
#include "tests/fixture/fixture_layout.h"

using namespace layout_contract;
using velkor_embed::AxisRange;
using velkor_embed::MemoryOrder;

namespace {

class RowMajor : public ::testing::Test {
protected:
    void SetUp() override
    {
        velkor_embed::setModulePath(VELKOR_MODULE_PATH);
        velkor_embed::setPoolThreads(4);
        velkor_embed::setParallelReadSizesForTests(1, 1);  // every read on the pool
    }
    void TearDown() override
    {
        velkor_embed::setParallelReadSizesForTests(0, 0);
        velkor_embed::setPoolThreads(0);
    }
};

// The module's read of the same request, reordered by the ordered read.
velkor_embed::OrderedArray throughTheModule(const velkor_embed::RowMajorRead& q)
{
    velkor_embed::OrderedReadRequest o;
    o.layout = q.layout;
    o.rows = q.rows;
    o.cols = q.cols;
    o.bands = q.bands;
    o.order = q.order;
    o.toNative = q.toNative;
    o.readRegion = [](const nitf::Layout& l, const AxisRange& r, const AxisRange& c) {
        return velkor_embed::callLayoutPooled(l, r, c, ByteOrder::Big);
    };
    return velkor_embed::readOrdered(o);
}

void expectSame(const velkor_embed::RowMajorRead& q, const std::string& what)
{
    const velkor_embed::OrderedArray want = throughTheModule(q);
    const velkor_embed::OrderedArray got = velkor_embed::readRowMajor(q);
    ASSERT_EQ(got.shape, want.shape) << what;
    EXPECT_FALSE(got.fortran) << what;
    EXPECT_EQ(got.type.kind, want.type.kind) << what;
    EXPECT_EQ(got.type.bytes, want.type.bytes) << what;
    EXPECT_EQ(got.order, want.order) << what;
    EXPECT_EQ(got.bitsPerSample, want.bitsPerSample) << what;
    ASSERT_EQ(got.storage.bytes(), want.storage.bytes()) << what;
    EXPECT_EQ(std::memcmp(got.storage.data(), want.storage.data(), want.storage.bytes()), 0) << what;

    // Into a given array: the same bytes, and nothing allocated.
    std::vector<uint8_t> given(want.storage.bytes(), 0xEE);
    velkor_embed::RowMajorRead into = q;
    into.into = given.data();
    into.intoBytes = given.size();
    const velkor_embed::OrderedArray a = velkor_embed::readRowMajor(into);
    EXPECT_EQ(a.storage.data(), nullptr) << what;
    EXPECT_EQ(std::memcmp(given.data(), want.storage.data(), given.size()), 0) << what << ", into";
}

TEST_F(RowMajor, ReadsEqualTheModulesInEveryModeDepthRegionAndBandChoice)
{
    std::mt19937 random(27);
    fixture::TempDir dir;
    const unsigned depths[] = {8, 16, 32, 64};
    for (char mode : {'B', 'S', 'P', 'R'})
        for (int trial = 0; trial < 8; ++trial) {
            const unsigned bits = depths[trial % 4];
            const uint32_t rows = 20 + random() % 90, cols = 20 + random() % 120, bands = 1 + random() % 5;
            const uint32_t bw = 4 + random() % 40, bh = 4 + random() % 40;
            const auto file = fixture::writeFixtureFile(dir.file("img" + std::to_string(trial) + mode),
                                                        fixture::patternImage(rows, cols, bands, bits), {mode, bw, bh});
            velkor_embed::RowMajorRead q;
            q.layout = fixture::layoutOf(file, bits >= 32 && trial % 2 ? 3 : 1);
            const uint32_t r0 = random() % 10, c0 = random() % 15;
            q.rows = {r0, 1, rows - 1 - uint32_t(random() % 6)};
            q.cols = {c0, 1, cols - 1 - uint32_t(random() % 6)};
            q.order = trial % 2 ? MemoryOrder::C : MemoryOrder::Bands;
            q.toNative = trial % 3 != 0;
            ASSERT_TRUE(velkor_embed::readsRowMajor(q.layout, q.rows, q.cols, q.order));
            // Every band; the last band first then the first; one band twice.
            for (const std::vector<uint32_t>& choice :
                 {std::vector<uint32_t>{}, std::vector<uint32_t>{bands - 1, 0}, std::vector<uint32_t>{0, 0}}) {
                q.bands = choice;
                expectSame(q, std::string(1, mode) + " bits " + std::to_string(bits) + " trial " +
                                  std::to_string(trial) + ", " + std::to_string(choice.size()) + " bands chosen");
            }
        }
}

TEST_F(RowMajor, LargeBlocksAreReadInBatchesWideRowsOverTheirColumnsAndACutFileReadsZerosAsTheModuleDoes)
{
    // 64-bit samples in three bands. Rows of 5000: a block of 40 rows is read
    // a few rows at a time. Rows of 180000 (over 4 MiB with their bands):
    // only the window's columns of each row are read. Each file is then cut
    // inside its image data.
    struct Case {
        const char* what;
        uint32_t rows, cols, blockHeight;
        AxisRange rowRange, colRange;
        const char* modes;  // B and S share the one-run-per-band reading, P and R each have their own
    };
    fixture::TempDir dir;
    for (const Case& k : {Case{"batches", 40, 5000, 40, {0, 1, 39}, {1, 1, 4998}, "BPRS"},
                          Case{"wide rows, a window", 3, 180000, 2, {1, 1, 2}, {70000, 1, 70999}, "BPR"}})
        for (const char* m = k.modes; *m; ++m) {
            const char mode = *m;
            const std::string what = std::string(k.what) + ", mode " + mode;
            const auto file =
                fixture::writeFixtureFile(dir.file(std::string("large") + mode),
                                          fixture::patternImage(k.rows, k.cols, 3, 64), {mode, k.cols, k.blockHeight});
            velkor_embed::RowMajorRead q;
            q.layout = fixture::layoutOf(file);
            q.rows = k.rowRange;
            q.cols = k.colRange;
            for (MemoryOrder order : {MemoryOrder::C, MemoryOrder::Bands}) {
                q.order = order;
                q.bands = order == MemoryOrder::C ? std::vector<uint32_t>{} : std::vector<uint32_t>{2, 1};
                expectSame(q, what);
            }
            ASSERT_EQ(truncate(file.path.c_str(), off_t(file.offsetStart + file.dataBytes * 3 / 5)), 0);
            for (MemoryOrder order : {MemoryOrder::C, MemoryOrder::Bands}) {
                q.order = order;
                expectSame(q, what + ", cut");
            }
        }
}

TEST_F(RowMajor, TakesWholeByteSamplesInStepsOfOneAndLeavesTheRestToTheModule)
{
    fixture::TempDir dir;
    const auto file = fixture::writeFixtureFile(dir.file("plain"), fixture::patternImage(30, 40, 3, 16), {'B', 16, 16});
    const nitf::Layout plain = fixture::layoutOf(file);
    const AxisRange all{0, 1, 29}, cols{0, 1, 39};
    EXPECT_TRUE(velkor_embed::readsRowMajor(plain, all, cols, MemoryOrder::C));
    EXPECT_TRUE(velkor_embed::readsRowMajor(plain, all, cols, MemoryOrder::Bands));
    struct Case {
        const char* what;
        double bits, pixelType;
        const char* mode;
        AxisRange rows;
        MemoryOrder order;
    };
    for (const Case& k :
         {Case{"column-major", 16, 1, "B", all, MemoryOrder::Fortran},
          Case{"rows in steps", 16, 1, "B", AxisRange{0, 2, 28}, MemoryOrder::C},
          Case{"12-bit samples", 12, 1, "B", all, MemoryOrder::C},
          Case{"1-bit samples", 1, 1, "B", all, MemoryOrder::C}, Case{"16-bit floats", 16, 3, "B", all, MemoryOrder::C},
          Case{"an unknown mode", 16, 1, "X", all, MemoryOrder::C}}) {
        nitf::Layout l = plain;
        l.bitsPerSample = k.bits;
        l.pixelType = k.pixelType;
        l.planarConfiguration = k.mode;
        EXPECT_FALSE(velkor_embed::readsRowMajor(l, k.rows, cols, k.order)) << k.what;
    }

    velkor_embed::RowMajorRead q;
    q.layout = plain;
    q.rows = all;
    q.cols = cols;
    std::vector<uint8_t> small(30 * 40 * 3 * 2 - 1);
    q.into = small.data();
    q.intoBytes = small.size();
    EXPECT_THROW(velkor_embed::readRowMajor(q), std::invalid_argument);
    q.into = nullptr;
    q.bands = {3};
    EXPECT_THROW(velkor_embed::readRowMajor(q), std::invalid_argument) << "a fourth band of three";
    q.bands.clear();
    q.layout.filename = dir.file("gone");
    try {
        velkor_embed::readRowMajor(q);
        ADD_FAILURE() << "a missing file was read";
    } catch (const nitf::Error& e) {
        EXPECT_EQ(e.identifier, "nitf:io");
        EXPECT_NE(std::string(e.what()).find("gone"), std::string::npos) << e.what();
    }
}

}  // namespace
