// tests/embed/parallel_test.cpp
//
// The pool: reads split over private instances give exactly the bytes of
// one call on one instance, in every mode, on random layouts and regions;
// eight threads calling with fault injection leave nothing held and no
// file open; the pool's size follows setPoolThreads and $VELKOR_THREADS.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "embed/call.h"
#include "embed/inputs.h"
#include "embed/module.h"
#include "embed/ordered_read.h"
#include "embed/parallel_read.h"
#include "embed/pool.h"
#include "tests/fixture/fixture.h"
#include "tests/fixture/fixture_layout.h"

using namespace layout_contract;

namespace {

// The count includes the descriptor that opendir itself holds, so it is one above what the caller
// has open. Only the difference between two calls means anything.
size_t openDescriptors()
{
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    // Left open, the directory would raise every later count by one.
    closedir(dir);
    return n;
}

// The module path, pool size and split sizes are set through free functions rather than held in
// the fixture, so they would outlast a test. TearDown sets the sizes back to zero, also after a
// test that chose its own.
class Pool : public ::testing::Test {
protected:
    void SetUp() override
    {
        velkor_embed::setModulePath(VELKOR_MODULE_PATH);
        velkor_embed::setPoolThreads(4);
        velkor_embed::setParallelReadSizesForTests(1, 1);  // split everything, one block column a stripe
    }
    void TearDown() override
    {
        velkor_embed::setParallelReadSizesForTests(0, 0);
        velkor_embed::setPoolThreads(0);
    }
};

TEST_F(Pool, SplitReadsEqualOneCallInEveryModeOnRandomLayoutsAndRegions)
{
    // A constant seed reduced with % draws the same layouts on every run and with every standard
    // library, which a std distribution would not promise. A failing trial can therefore be
    // repeated.
    std::mt19937 random(16);
    fixture::TempDir dir;
    const unsigned depths[] = {1, 3, 8, 12, 16, 32};
    for (char mode : {'B', 'S', 'P', 'R'}) {
        for (int trial = 0; trial < 6; ++trial) {
            const unsigned bits = depths[random() % std::size(depths)];
            const uint32_t rows = 20 + random() % 90, cols = 20 + random() % 120, bands = 1 + random() % 3;
            // Blocks run from 4 to 43 a side and images from 20, so some images fit inside a
            // single block and others need many.
            const uint32_t bw = 4 + random() % 40, bh = 4 + random() % 40;
            const auto file = fixture::writeFixtureFile(dir.file("img" + std::to_string(trial) + mode),
                                                        fixture::patternImage(rows, cols, bands, bits), {mode, bw, bh});
            const hz::Array layout = velkor_embed::layoutInput(fixture::layoutOf(file));
            // A range is start, step and inclusive stop. The start is at most 9 and the stop at
            // least 19, so it is never empty. The step may miss the stop: 9, 3, 19 selects rows 9,
            // 12, 15 and 18.
            const velkor_embed::AxisRange r{uint32_t(random() % 10), uint32_t(1 + random() % 3), rows - 1};
            const uint32_t firstCol = random() % 15;
            // With the smallest image of 20 columns the stop is at least 19 - 4 = 15, still past
            // the largest first column, 14.
            const velkor_embed::AxisRange c{firstCol, uint32_t(1 + random() % 4), cols - 1 - uint32_t(random() % 5)};
            const hz::Array region = velkor_embed::regionInput(r, c);
            const hzArray* inputs[2] = {layout.get(), region.get()};
            // Naming a module runs the call on that one instance. The overload without a module,
            // used for the other result, goes through the pool and is split by the sizes the
            // fixture set.
            const auto one =
                velkor_embed::callModule(velkor_embed::moduleAt(VELKOR_MODULE_PATH), inputs, ByteOrder::Big);
            const auto split = velkor_embed::callModule(inputs, ByteOrder::Big);
            const std::string what =
                std::string(1, mode) + " bits " + std::to_string(bits) + " trial " + std::to_string(trial);
            // Shape, class and byte count are asserted before memcmp, which takes its length from
            // the single call's result and would read past a shorter split result.
            ASSERT_EQ(split.shape, one.shape) << what;
            ASSERT_EQ(hz::classOf(*split.array), hz::classOf(*one.array)) << what;
            ASSERT_EQ(hz::bytesOf(*split.array), hz::bytesOf(*one.array)) << what;
            EXPECT_EQ(std::memcmp(hz::dataOf(*split.array), hz::dataOf(*one.array), hz::bytesOf(*one.array)), 0)
                << what;
        }
    }
}

TEST_F(Pool, LargeStripesJoinedByMovingPagesEqualOneCall)
{
    // Stripes of a megabyte and more are the runtime's own mappings, and
    // band runs of 2048 rows of one byte lie alike within pages: they are
    // joined by moving pages. Offset columns and 16-bit samples shift the
    // runs off page edges; every case must equal one call.
    fixture::TempDir dir;
    // Replaces the fixture's one-byte stripe size with 2 MiB, so that stripes are large enough for
    // the page-moving join.
    velkor_embed::setParallelReadSizesForTests(1, 2 << 20);
    for (const unsigned bits : {8u, 16u}) {
        const auto file = fixture::writeFixtureFile(dir.file("large" + std::to_string(bits)),
                                                    fixture::patternImage(2048, 1024, 3, bits), {'B', 256, 256});
        const hz::Array layout = velkor_embed::layoutInput(fixture::layoutOf(file));
        // Starting at column 3 leaves 253 columns of the first block. At 8 bits that is 253 * 2048
        // = 518144 bytes a band, or 126.5 pages of 4096, so a join at that block's edge falls in
        // the middle of a page.
        for (const velkor_embed::AxisRange cols :
             {velkor_embed::AxisRange{0, 1, 1023}, velkor_embed::AxisRange{3, 1, 1020}}) {
            const hz::Array region = velkor_embed::regionInput({0, 1, 2047}, cols);
            const hzArray* inputs[2] = {layout.get(), region.get()};
            const auto one =
                velkor_embed::callModule(velkor_embed::moduleAt(VELKOR_MODULE_PATH), inputs, ByteOrder::Big);
            const auto split = velkor_embed::callModule(inputs, ByteOrder::Big);
            ASSERT_EQ(split.shape, one.shape);
            ASSERT_EQ(hz::bytesOf(*split.array), hz::bytesOf(*one.array));
            EXPECT_EQ(std::memcmp(hz::dataOf(*split.array), hz::dataOf(*one.array), hz::bytesOf(*one.array)), 0)
                << bits << " bits, columns from " << cols.start;
        }
    }
}

TEST_F(Pool, OrderedPiecesOnThePoolHoldTheFortranValuesAndFailAsASerialReadWould)
{
    // Small pieces (one block row of a few blocks each) read and placed by
    // four threads, into new arrays and into given ones; then a region
    // reader that fails on every piece from row 64 on: the error is the
    // first failing piece's, as a serial read would meet it.
    fixture::TempDir dir;
    const size_t nr = 150, nc = 200, nb = 3;
    const auto file =
        fixture::writeFixtureFile(dir.file("ordered"), fixture::patternImage(nr, nc, nb, 16), {'P', 24, 16});
    velkor_embed::OrderedReadRequest q;
    q.layout = fixture::layoutOf(file);
    q.rows = {0, 1, uint32_t(nr - 1)};
    q.cols = {0, 1, uint32_t(nc - 1)};
    // One block holds 24 * 16 * 3 * 2 = 2304 bytes, more than this limit, so the read is cut into
    // many pieces for the threads to share.
    q.stripeBytes = 2000;
    q.readRegion = [](const nitf::Layout& l, const velkor_embed::AxisRange& r, const velkor_embed::AxisRange& c) {
        return velkor_embed::callLayoutPooled(l, r, c, ByteOrder::Big);
    };
    // No order is set here, and the default result is indexed as column-major below. It is the
    // reference for every case, so f must outlive the pointer taken from it.
    const velkor_embed::OrderedArray f = velkor_embed::readOrdered(q);
    const auto* fortran = static_cast<const uint16_t*>(f.storage.data());
    const auto at = [&](size_t r, size_t c, size_t b) { return fortran[r + nr * (c + nc * b)]; };
    struct Case {
        velkor_embed::MemoryOrder order;
        std::vector<uint32_t> bands;
    };
    // An empty band list means all bands in file order. The others reverse and drop bands ({2, 0})
    // or pick a single one ({1}), so a band's place in the output differs from its place in the
    // file.
    for (const Case& k : {Case{velkor_embed::MemoryOrder::C, {}}, Case{velkor_embed::MemoryOrder::Bands, {}},
                          Case{velkor_embed::MemoryOrder::Fortran, {2, 0}}, Case{velkor_embed::MemoryOrder::C, {1}},
                          Case{velkor_embed::MemoryOrder::Fortran, {}}}) {
        const size_t kb = k.bands.empty() ? nb : k.bands.size();
        // The filler makes an element that the read never wrote show up as a wrong value, where
        // zeros could pass for dark samples.
        std::vector<uint16_t> given(nr * nc * kb, 0xA5A5);
        for (const bool into : {false, true}) {
            velkor_embed::OrderedReadRequest o = q;
            o.order = k.order;
            o.bands = k.bands;
            if (into) o.into = reinterpret_cast<uint8_t*>(given.data()), o.intoBytes = given.size() * 2;
            const velkor_embed::OrderedArray a = velkor_embed::readOrdered(o);
            // Storage is null exactly when the caller gave the memory, which is why the values are
            // then read from the given array.
            ASSERT_EQ(a.storage.data() == nullptr, into);
            const auto* got = into ? given.data() : static_cast<const uint16_t*>(a.storage.data());
            size_t wrong = 0;
            for (size_t r = 0; r < nr; ++r)
                for (size_t c = 0; c < nc; ++c)
                    for (size_t b = 0; b < kb; ++b) {
                        const size_t from = k.bands.empty() ? b : k.bands[b];
                        // C order runs over bands fastest, then columns, then rows; Bands runs
                        // over columns, rows, then bands; Fortran over rows, columns, then bands.
                        // For row 1, column 2, band 1 of three, the indexes are 1 + 3 * 202 = 607,
                        // 2 + 200 * 151 = 30202 and 1 + 150 * 202 = 30301.
                        const size_t i = k.order == velkor_embed::MemoryOrder::C       ? b + kb * (c + nc * r)
                                         : k.order == velkor_embed::MemoryOrder::Bands ? c + nc * (r + nr * b)
                                                                                       : r + nr * (c + nc * b);
                        // Mismatches are counted and reported once, since a misplaced piece could
                        // otherwise print up to 90000 failures.
                        wrong += got[i] != at(r, c, from);
                    }
            EXPECT_EQ(wrong, 0u) << "order " << int(k.order) << ", " << kb << " bands, into " << into;
        }
    }
    velkor_embed::OrderedReadRequest small = q;
    small.order = velkor_embed::MemoryOrder::C;
    // One sample short: 179998 bytes where the full read needs 180000. The request must be
    // refused, not partly filled.
    std::vector<uint16_t> tooSmall(nr * nc * nb - 1);
    small.into = reinterpret_cast<uint8_t*>(tooSmall.data());
    small.intoBytes = tooSmall.size() * 2;
    EXPECT_THROW(velkor_embed::readOrdered(small), std::invalid_argument);

    velkor_embed::OrderedReadRequest failing = q;
    failing.order = velkor_embed::MemoryOrder::Bands;
    failing.readRegion = [](const nitf::Layout& l, const velkor_embed::AxisRange& r, const velkor_embed::AxisRange& c) {
        // Row 64 is the first row of the fifth block row (4 * 16), so earlier pieces succeed and
        // several later ones can fail at the same time on different threads.
        if (r.start >= 64)
            throw hz::Error("test:piece",
                            "rows from " + std::to_string(r.start) + ", columns from " + std::to_string(c.start));
        return velkor_embed::callLayoutPooled(l, r, c, ByteOrder::Big);
    };
    // Which failing piece finishes first depends on thread timing, so the read is repeated and
    // must report the same piece every time.
    for (int trial = 0; trial < 5; ++trial) {
        try {
            velkor_embed::readOrdered(failing);
            ADD_FAILURE() << "a failing piece went unnoticed";
        } catch (const hz::Error& e) {
            EXPECT_STREQ(e.what(), "rows from 64, columns from 0");
        }
    }
}

TEST_F(Pool, ASplitReadThatFailsGivesTheErrorOfOneCall)
{
    fixture::TempDir dir;
    auto file = fixture::writeFixtureFile(dir.file("img"), fixture::patternImage(40, 60, 2, 8), {'B', 8, 8});
    // The layout still describes a valid image, but its path now names a file that was never
    // written, so both reads fail for the same reason.
    file.path = dir.file("missing");
    const hz::Array layout = velkor_embed::layoutInput(fixture::layoutOf(file));
    const hz::Array region = velkor_embed::regionInput({0, 1, 39}, {0, 1, 59});
    const hzArray* inputs[2] = {layout.get(), region.get()};
    std::string one, split;
    try {
        velkor_embed::callModule(velkor_embed::moduleAt(VELKOR_MODULE_PATH), inputs, ByteOrder::Big);
    } catch (const hz::Error& e) {
        one = e.identifier + ": " + e.what();
    }
    try {
        velkor_embed::callModule(inputs, ByteOrder::Big);
    } catch (const hz::Error& e) {
        split = e.identifier + ": " + e.what();
    }
    // Without this check, two reads that both succeeded would leave two empty strings and compare
    // equal.
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(split, one);
}

TEST_F(Pool, EightThreadsWithFaultInjectionLeaveNothingHeldAndNoFileOpen)
{
    velkor_embed::setPoolThreads(8);
    fixture::TempDir dir;
    const auto file = fixture::writeFixtureFile(dir.file("img"), fixture::patternImage(50, 70, 3, 12), {'R', 16, 16});
    const hz::Array layout = velkor_embed::layoutInput(fixture::layoutOf(file));
    const hz::Array region = velkor_embed::regionInput({3, 2, 49}, {1, 3, 69});
    const hzArray* inputs[2] = {layout.get(), region.get()};
    {
        // Every instance made first (eight lent at once), so the descriptors
        // counted are input files only.
        std::vector<velkor_embed::InstanceLease> all;
        // The leases are kept until all eight are taken; if each were dropped at once, the pool
        // could lend the same instance again.
        for (int i = 0; i < 8; ++i) all.push_back(velkor_embed::borrowInstance());
    }
    const size_t before = openDescriptors();
    std::atomic<int> failures{0}, successes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (long k = t; k < 40; k += 2) {
                // Declared before the result, so the result is destroyed first, while the instance
                // is still lent to this thread.
                const velkor_embed::InstanceLease lease = velkor_embed::borrowInstance();
                hz::CallOptions options;
                // The k values 7, 15, 23, 31 and 39, reached by the odd threads only, name no
                // allocation to fail. The rest pass k / 8, from 0 to 4: k = 18 fails allocation 2.
                options.failAllocationAt = k % 8 == 7 ? -1 : k / 8;
                const hz::CallResult r = lease.module().call(1, inputs, options);
                if (r.ok()) {
                    ++successes;
                    EXPECT_EQ(r.leftoverBlocks, 0u);
                } else {
                    ++failures;
                    EXPECT_EQ(r.output, nullptr);
                    EXPECT_TRUE(r.identifier == "velkor:memoryAllocation" || r.identifier == "hz:outOfMemory")
                        << r.identifier << ": " << r.message;
                }
                // Other threads may be in the middle of a call here, so this relies on the count
                // leaving out their blocks.
                EXPECT_EQ(hz::liveHostBlocks(), 0u);
            }
        });
    // All threads must end before the descriptors are counted, or a file open in a running call
    // would look like a leak.
    for (auto& t : threads) t.join();
    // Both counts must be above zero, or one of the two branches above was never tested.
    EXPECT_GT(failures.load(), 0);
    EXPECT_GT(successes.load(), 0);
    EXPECT_EQ(openDescriptors(), before) << "a failed call left its input file open";
}

TEST_F(Pool, SizeFollowsTheSettingThenTheEnvironmentThenTheCores)
{
    velkor_embed::setPoolThreads(3);
    EXPECT_EQ(velkor_embed::poolThreads(), 3u);
    // Zero clears the explicit setting, and the environment is consulted again. It is read on each
    // poolThreads call, so the changes below take effect without a reset.
    velkor_embed::setPoolThreads(0);
    setenv("VELKOR_THREADS", "5", 1);
    EXPECT_EQ(velkor_embed::poolThreads(), 5u);
    // A value that is not a number is an error, not a silent fall back to the core count.
    setenv("VELKOR_THREADS", "lots", 1);
    EXPECT_THROW(velkor_embed::poolThreads(), hz::Error);
    unsetenv("VELKOR_THREADS");
    // The default is capped at 8: 16 usable cores give 8 threads, 4 give 4.
    EXPECT_EQ(velkor_embed::poolThreads(), std::min<size_t>(velkor_embed::usableCores(), 8));
    // Zero is refused as a written count, although setPoolThreads takes it to mean unset. The 12
    // below is accepted, so the cap of 8 does not apply to parsed counts.
    EXPECT_THROW(velkor_embed::parseThreadCount("0", "--threads"), hz::Error);
    EXPECT_EQ(velkor_embed::parseThreadCount("12", "--threads"), 12u);
}

}  // namespace
