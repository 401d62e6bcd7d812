// tests/module/walk_test.cpp
//
// What the block walk costs, by count: every mode's reads on a thread with
// a 64 KiB stack; a layout claiming units of gigabytes over a small file
// (the buffer the host must give, the reads made once the file has ended);
// and a region of a huge claimed image over a sparse file (the reads and
// seeks: whole block rows and the blocks past the region cost nothing).
// Through the built module as a host calls it; file calls counted by the
// tapped build (tests/support/io_tap.h).
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/fixture/fixture.h"
#include "tests/fixture/fixture_layout.h"
#include "tests/module/harness.h"
#include "tests/support/io_tap.h"

namespace {

using harness::kInf;

// Runs `work` on a new thread whose stack is `stackBytes`; a read that
// needs more overflows it and the test dies with SIGSEGV.
void runOnStack(size_t stackBytes, const std::function<void()>& work)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// The sanitizers' instrumented frames are several times larger; their
// build checks the same reads on a proportionally larger stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackScale = 4;
#else
constexpr size_t kStackScale = 1;
#endif

std::vector<uint8_t> bytesOf(const hzArray& a)
{
    const auto* p = static_cast<const uint8_t*>(hz::dataOf(a));
    return std::vector<uint8_t>(p, p + hz::bytesOf(a));
}

TEST(Walk, EveryModeReadsOnA64KiBThreadStack)
{
    // Blocks of 256 x 256: mode R gathers 64-row batches, the movers take
    // whole 64-byte strips. 8 bits copied, 12 bits unpacked.
    fixture::TempDir dir;
    struct Read {
        std::string story;
        hz::Array layout, region;
        std::vector<const hzArray*> inputs() const
        {
            std::vector<const hzArray*> in{layout.get()};
            if (region) in.push_back(region.get());
            return in;
        }
    };
    std::vector<Read> reads;
    for (char mode : {'B', 'S', 'P', 'R'})
        for (unsigned bits : {8u, 12u}) {
            const fixture::Image image = fixture::patternImage(300, 520, 3, bits);
            const std::string path = dir.file(std::string(1, mode) + std::to_string(bits));
            const auto file = fixture::writeFixtureFile(path, image, {mode, 256, 256, 0}, 17);
            const nitf::Layout l = fixture::layoutOf(file);
            const std::string story = std::string(1, mode) + " " + std::to_string(bits) + " bits";
            reads.push_back({story + ", whole", harness::layoutInput(l), hz::Array()});
            reads.push_back(
                {story + ", region", harness::layoutInput(l), harness::regionInput({3, 1, 290}, {250, 2, kInf})});
        }
    std::vector<hz::CallResult> small(reads.size());
    runOnStack(kStackScale * 64 * 1024, [&] {
        for (size_t k = 0; k < reads.size(); ++k) small[k] = harness::call(harness::velkorModule(), reads[k].inputs());
    });
    for (size_t k = 0; k < reads.size(); ++k) {
        ASSERT_TRUE(small[k].ok()) << reads[k].story << ": " << small[k].message;
        const hz::CallResult here = harness::call(harness::velkorModule(), reads[k].inputs());
        ASSERT_TRUE(here.ok()) << reads[k].story;
        EXPECT_EQ(bytesOf(*small[k].output), bytesOf(*here.output)) << reads[k].story;
    }
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct Counts {
    size_t reads = 0, seeks = 0;
    uint64_t largestRead = 0;       // bytes asked by one read
    std::vector<uint64_t> readsAt;  // file position of each read
};

Counts countsOfLastCall()
{
    Counts c;
    for (const iotap::Event& e : iotap::events()) {
        if (e.op == 's') ++c.seeks;
        if (e.op != 'r') continue;
        ++c.reads;
        c.largestRead = std::max(c.largestRead, e.bytes);
        c.readsAt.push_back(e.offset);
    }
    return c;
}

// One pixel of 256 bands in blocks of about 4 GiB over a 4 KB file. Once a
// unit begins past the end of the file nothing more is read or filled, and
// the buffer holds what the file can supply, not the claimed unit: the host
// gives no block over 64 KiB here.
TEST(Walk, UnitsClaimingGigabytesOverASmallFileTakeWhatTheFileHolds)
{
    fixture::TempDir dir;
    const std::string path = dir.file("small");
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
    writeBytes(path, bytes);
    struct Claim {
        char mode;
        double tile;  // square blocks; the unit is just under 2^32 bytes
    };
    for (const Claim& claim : {Claim{'B', 65535}, Claim{'S', 65535}, Claim{'P', 4000}, Claim{'R', 65535}}) {
        const std::string story(1, claim.mode);
        harness::Layout l;
        l.filename = path;
        l.samplesPerPixel = 256;
        l.planarConfiguration = story;
        l.tileWidth = l.tileHeight = claim.tile;
        hz::Array layout = harness::layoutInput(l);
        hz::CallOptions o;
        o.allocationCapBytes = 64 << 10;
        iotap::reset();
        const hz::CallResult r = harness::call(harness::tappedModule(), {layout.get()}, o);
        ASSERT_TRUE(r.ok()) << story << ": " << r.message;
        ASSERT_EQ(harness::shapeOf(*r.output), (std::vector<size_t>{1, 1, 256})) << story;
        // Mode P holds the pixel's 256 bands side by side; the others hold
        // only band 0 before the file ends.
        const auto* v = static_cast<const uint8_t*>(hz::dataOf(*r.output));
        for (size_t band = 0; band < 256; ++band) {
            const uint8_t want = claim.mode == 'P' || band == 0 ? bytes[band] : 0;
            EXPECT_EQ(v[band], want) << story << " band " << band;
        }
        const Counts c = countsOfLastCall();
        EXPECT_EQ(c.reads, 1u) << story;
        EXPECT_LE(c.largestRead, bytes.size()) << story;
        EXPECT_EQ(r.leftoverBlocks, 0u) << story;
    }
}

// A block larger than the image over a file shorter than the block's part
// inside the image: the buffer still holds that whole part, zeros past the
// file's end.
TEST(Walk, ABlockLargerThanTheImageKeepsItsPartInsideTheImage)
{
    fixture::TempDir dir;
    const std::string path = dir.file("short");
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i % 251 + 1);
    writeBytes(path, bytes);
    for (char mode : {'B', 'S', 'P', 'R'}) {
        const std::string story(1, mode);
        harness::Layout l;
        l.filename = path;
        l.imageWidth = 3;
        l.imageHeight = 2;
        l.planarConfiguration = story;
        l.tileWidth = l.tileHeight = 65535;
        hz::Array layout = harness::layoutInput(l);
        hz::CallOptions o;
        o.allocationCapBytes = 1 << 20;
        const hz::CallResult r = harness::call(harness::velkorModule(), {layout.get()}, o);
        ASSERT_TRUE(r.ok()) << story << ": " << r.message;
        // Row 0 is the file's first bytes; row 1 starts 65535 bytes on, past the end.
        const auto* v = static_cast<const uint8_t*>(hz::dataOf(*r.output));
        const uint8_t want[6] = {bytes[0], 0, bytes[1], 0, bytes[2], 0};
        EXPECT_EQ(std::memcmp(v, want, 6), 0) << story;
    }
}

// 4e9 x 4e9 one-byte blocks (one band, 8 bits) over a sparse file: block
// (row, column) is the byte at row x 4e9 + column. Walking every claimed
// block up to the end of the file would visit billions.
class HugeSparseClaim : public ::testing::Test {
protected:
    static constexpr uint64_t kSide = 4000000000;
    static constexpr uint64_t kPixel = 2 * kSide + 3;  // row 2, column 3
    void SetUp() override
    {
        path = dir.file("sparse");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::pair<uint64_t, uint8_t> put[] = {{0, 0x11},         {1, 0x22},      {kSide, 0x33},
                                                    {kSide + 1, 0x44}, {kPixel, 0x5A}, {kPixel + 1000, 0}};
        for (const auto& [at, value] : put) {
            ASSERT_EQ(fseeko(f, off_t(at), SEEK_SET), 0);
            std::fputc(value, f);
        }
        std::fclose(f);
    }
    hz::Array layout(char mode) const
    {
        harness::Layout l;
        l.filename = path;
        l.imageWidth = l.imageHeight = double(kSide);
        l.tileWidth = l.tileHeight = 1;
        l.planarConfiguration = std::string(1, mode);
        return harness::layoutInput(l);
    }
    fixture::TempDir dir;
    std::string path;
};

TEST_F(HugeSparseClaim, BlockRowsBeforeTheRegionArePassedWithOneSeek)
{
    hz::Array pixel = harness::regionInput({2, 1, 2}, {3, 1, 3});
    for (char mode : {'B', 'S', 'P', 'R'}) {
        iotap::reset();
        const hz::CallResult r = harness::call(harness::tappedModule(), {layout(mode).get(), pixel.get()});
        ASSERT_TRUE(r.ok()) << mode << ": " << r.message;
        EXPECT_EQ(*static_cast<const uint8_t*>(hz::dataOf(*r.output)), 0x5A) << mode;
        const Counts c = countsOfLastCall();
        // The seek to the image data, then one past 8e9 passed blocks to the pixel.
        EXPECT_EQ(c.seeks, 2u) << mode;
        EXPECT_EQ(c.readsAt, std::vector<uint64_t>{kPixel}) << mode;
    }
}

TEST_F(HugeSparseClaim, TheWalkEndsAfterTheLastBlockMeetingTheRegion)
{
    hz::Array corner = harness::regionInput({0, 1, 1}, {0, 1, 1});
    for (char mode : {'B', 'S', 'P', 'R'}) {
        iotap::reset();
        const hz::CallResult r = harness::call(harness::tappedModule(), {layout(mode).get(), corner.get()});
        ASSERT_TRUE(r.ok()) << mode << ": " << r.message;
        const uint8_t want[4] = {0x11, 0x33, 0x22, 0x44};  // column-major 2 x 2
        EXPECT_EQ(std::memcmp(hz::dataOf(*r.output), want, 4), 0) << mode;
        const Counts c = countsOfLastCall();
        EXPECT_EQ(c.readsAt, (std::vector<uint64_t>{0, 1, kSide, kSide + 1})) << mode;
        EXPECT_EQ(c.seeks, 2u) << mode;
    }
}

}  // namespace
