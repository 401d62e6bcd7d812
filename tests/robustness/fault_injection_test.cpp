// tests/robustness/fault_injection_test.cpp
//
// A representative read in every interleave mode, failed on purpose at
// every point where it asks for something: each host allocation of the
// call, and each fopen, fseeko and fread of the module (the tapped build,
// tests/support/io_tap.h), a read also coming back half full. Each time the
// call must raise the fitting error, or for a failed or short read give
// zeros where the bytes never arrived and the file's samples everywhere
// else; and it must leave no file open and no host block held.
// The same for a read in block runs (a masked image whose mask omits and
// reorders blocks, read by several module calls): every allocation of
// every call, every open, seek and read of any of the calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iostream>

#include "embed/block_runs.h"
#include "nitf/writer.h"
#include "tests/robustness/cases.h"
#include "tests/support/io_tap.h"

namespace {

using fuzzing::FileView;
using fuzzing::ModuleCase;

struct Counts {
    size_t allocations = 0, opens = 0, seeks = 0, reads = 0, shortReads = 0;
} covered;

struct PrintCoverage : ::testing::Environment {
    void TearDown() override
    {
        if (covered.allocations + covered.opens + covered.seeks + covered.reads == 0) return;
        std::cout << "fault-injection points: " << covered.allocations << " allocations, " << covered.opens
                  << " opens, " << covered.seeks << " seeks, " << covered.reads << " failed reads, "
                  << covered.shortReads << " short reads\n";
    }
};
const auto* const printer = ::testing::AddGlobalTestEnvironment(new PrintCoverage);

void expectNothingLeft(const robust::Called& called, const std::string& where)
{
    EXPECT_EQ(called.descriptorsAfter, called.descriptorsBefore) << where << ": a file was left open";
    EXPECT_EQ(hz::liveHostBlocks(), 0u) << where;
    EXPECT_EQ(called.result.leftoverBlocks, 0u) << where;
}

class FaultInjection : public ::testing::TestWithParam<std::tuple<char, bool>> {
protected:
    void SetUp() override
    {
        c = robust::representative(std::get<0>(GetParam()), std::get<1>(GetParam()));
        robust::writeFile(dir.file("image.ntf"), c.fileBytes);
    }
    std::string path() const { return dir.file("image.ntf"); }

    fixture::TempDir dir;
    ModuleCase c;
};

TEST_P(FaultInjection, EveryHostAllocationFailsCleanly)
{
    const robust::Called clean = robust::callOn(harness::velkorModule(), c, path());
    ASSERT_TRUE(clean.result.ok()) << clean.result.message;
    const size_t allocations = clean.result.allocations;
    ASSERT_GE(allocations, 6u);  // descriptor, two texts, geometry, output, buffer (and the region)
    bool sawModuleError = false, sawHostError = false;
    for (size_t k = 0; k < allocations; ++k) {
        ModuleCase failing = c;
        failing.failAllocationAt = long(k);
        const robust::Called called = robust::callOn(harness::velkorModule(), failing, path());
        const std::string where = "allocation " + std::to_string(k);
        const std::string& id = called.result.identifier;
        EXPECT_TRUE(id == "velkor:memoryAllocation" || id == "hz:outOfMemory") << where << ": " << id;
        sawModuleError |= id == "velkor:memoryAllocation";
        sawHostError |= id == "hz:outOfMemory";
        if (id == "velkor:memoryAllocation") {
            EXPECT_NE(called.result.message.find(" bytes"), std::string::npos);
        }
        EXPECT_FALSE(called.result.output) << where;
        expectNothingLeft(called, where);
        ++covered.allocations;
    }
    EXPECT_TRUE(sawModuleError && sawHostError);
}

// Runs the case once through the tapped module with no fault and counts its
// opens, seeks and reads.
std::array<size_t, 3> fileCalls(const ModuleCase& c, const std::string& path)
{
    iotap::reset();
    const robust::Called clean = robust::callOn(harness::tappedModule(), c, path);
    EXPECT_EQ(fuzzing::checkOutcome(c, clean.result, FileView::of(c.fileBytes)), "");
    std::array<size_t, 3> count{};
    for (const iotap::Event& e : iotap::events()) ++count[e.op == 'o' ? 0 : e.op == 's' ? 1 : 2];
    return count;
}

TEST_P(FaultInjection, FailedOpenOrSeekFailsCleanly)
{
    const auto count = fileCalls(c, path());
    ASSERT_EQ(count[0], 1u);
    // The seek to the image data, and with the region at least one past a block.
    ASSERT_GE(count[1], std::get<1>(GetParam()) ? 2u : 1u);

    iotap::reset({'o', 0, false});
    const robust::Called opened = robust::callOn(harness::tappedModule(), c, path());
    EXPECT_EQ(opened.result.identifier, "velkor:fileOpenNoMessage");
    EXPECT_NE(opened.result.message.find(path()), std::string::npos) << opened.result.message;
    expectNothingLeft(opened, "open");
    ++covered.opens;

    // The module does not look at what a seek returns: after a failed seek
    // it reads on from wherever the stream stands. The promise left is an
    // array of the asked-for shape, and nothing left open or held.
    for (size_t k = 0; k < count[1]; ++k) {
        iotap::reset({'s', long(k), false});
        const robust::Called called = robust::callOn(harness::tappedModule(), c, path());
        const std::string where = "seek " + std::to_string(k);
        ASSERT_TRUE(called.result.ok()) << where << ": " << called.result.message;
        EXPECT_EQ(fuzzing::checkOutcome(c, called.result, FileView::of(c.fileBytes), false), "") << where;
        expectNothingLeft(called, where);
        ++covered.seeks;
    }
}

// A read that fails or stops half way must cost only the bytes it did not
// deliver: they read as zeros, and the units after it still come from
// their own place in the file.
TEST_P(FaultInjection, FailedOrShortReadZerosOnlyWhatNeverArrived)
{
    const size_t reads = fileCalls(c, path())[2];
    ASSERT_GE(reads, 4u);
    std::vector<std::string> wrong;
    for (const bool shortRead : {false, true}) {
        for (size_t k = 0; k < reads; ++k) {
            iotap::reset({'r', long(k), shortRead});
            const robust::Called called = robust::callOn(harness::tappedModule(), c, path());
            const std::string where = std::string(shortRead ? "short read " : "failed read ") + std::to_string(k);
            const iotap::Event* struck = nullptr;
            size_t n = 0;
            for (const iotap::Event& e : iotap::events())
                if (e.op == 'r' && n++ == k) struck = &e;
            ASSERT_NE(struck, nullptr) << where;
            ASSERT_EQ(struck->got, shortRead ? struck->bytes / 2 : 0) << where;
            const FileView seen =
                fuzzing::withHole(c.fileBytes, struck->offset + struck->got, struck->offset + struck->bytes);
            const std::string failure = fuzzing::checkOutcome(c, called.result, seen);
            if (!failure.empty()) wrong.push_back(where + ": " + failure);
            expectNothingLeft(called, where);
            ++(shortRead ? covered.shortReads : covered.reads);
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << 2 * reads << " faults misread, first " << wrong[0];
}

INSTANTIATE_TEST_SUITE_P(EveryMode, FaultInjection,
                         ::testing::Combine(::testing::ValuesIn(robust::kModes), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(1, std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_region" : "_whole");
                         });

// ---- reads in block runs ----

// 10 x 11 x 2 samples of 16 bits in 4 x 4 blocks (3 x 3, partial at the
// edges), IC NM: records 1 and 5 omitted (pad 0x7F), the others stored last
// record first, so each block row is read by one module call per block.
std::string writeMaskedFile(const fixture::TempDir& dir, char mode)
{
    fixture::BlockLayout layout;
    layout.mode = mode, layout.blockWidth = 4, layout.blockHeight = 4;
    const std::vector<uint8_t> sequential = fixture::encodeImageData(fixture::patternImage(10, 11, 2, 16), layout);
    const uint64_t unit = mode == 'S' ? 32 : 64;  // a band-block in S, a block otherwise
    const uint32_t records = uint32_t(sequential.size() / unit);
    nitf::ImageToWrite image;
    image.rows = 10, image.cols = 11, image.bands = 2, image.nbpp = 16, image.imode = mode;
    image.irep = "MULTI", image.blockWidth = 4, image.blockHeight = 4, image.ic = "NM";
    image.mask.blockRecords = true;
    image.mask.padCodeBits = 16, image.mask.padCode = 0x7F;
    image.mask.blockOffsets.assign(records, 0xFFFFFFFF);
    std::vector<uint8_t> stored;
    for (uint32_t k = records; k-- > 0;) {
        if (k == 1 || k == 5) continue;
        image.mask.blockOffsets[k] = uint32_t(stored.size());
        stored.insert(stored.end(), sequential.begin() + k * unit, sequential.begin() + (k + 1) * unit);
    }
    image.data = nitf::ImageData::fromBytes(std::move(stored));
    nitf::FileToWrite f;
    f.images = {image};
    const std::string path = dir.file(std::string("masked-") + mode + ".ntf");
    nitf::writeNitf(path, f);
    return path;
}

std::vector<uint8_t> bytesOf(const velkor_embed::ModuleOutput& out)
{
    const auto* p = static_cast<const uint8_t*>(hz::dataOf(*out.array));
    return std::vector<uint8_t>(p, p + hz::bytesOf(*out.array));
}

class FaultInjectionInBlockRuns : public ::testing::TestWithParam<std::tuple<char, bool>> {
protected:
    void SetUp() override
    {
        path = writeMaskedFile(dir, std::get<0>(GetParam()));
        file = nitf::readNitf(path);
        ASSERT_TRUE(nitf::readsInBlockRuns(image()));
        if (std::get<1>(GetParam())) rows = {1, 2, 9}, cols = {2, 3, 10};
        expected = bytesOf(read(harness::velkorModule()));
    }
    const nitf::ImageSegment& image() const { return file.images.at(0); }
    velkor_embed::ModuleOutput read(const hz::Module& module, std::function<hz::CallOptions(size_t)> options = {},
                                    const std::string& from = "") const
    {
        velkor_embed::ModuleCalls calls;
        calls.module = &module;
        calls.options = std::move(options);
        return velkor_embed::readSegmentRegion(from.empty() ? path : from, image(), rows, cols, calls);
    }
    // What the read gives when the bytes [from, to) of the file read as zeros.
    std::vector<uint8_t> expectedWithHole(uint64_t from, uint64_t to) const
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        std::fill(bytes.begin() + long(std::min<uint64_t>(from, bytes.size())),
                  bytes.begin() + long(std::min<uint64_t>(to, bytes.size())), 0);
        const std::string holed = dir.file("holed.ntf");
        robust::writeFile(holed, bytes);
        return bytesOf(read(harness::velkorModule(), {}, holed));
    }

    fixture::TempDir dir;
    std::string path;
    nitf::NitfFile file;
    velkor_embed::AxisRange rows{0, 1, 9}, cols{0, 1, 10};
    std::vector<uint8_t> expected;
};

TEST_P(FaultInjectionInBlockRuns, EveryAllocationOfEveryCallFailsCleanly)
{
    size_t calls = 0;
    (void)read(harness::velkorModule(), [&](size_t) {
        ++calls;
        return hz::CallOptions{};
    });
    ASSERT_GE(calls, std::get<1>(GetParam()) ? 3u : 5u);
    for (size_t n = 0; n < calls; ++n) {
        bool failed = true;
        size_t k = 0;
        for (; failed && k < 64; ++k) {
            const int descriptors = fuzzing::openDescriptorCount();
            const std::string where = "call " + std::to_string(n) + ", allocation " + std::to_string(k);
            try {
                const velkor_embed::ModuleOutput out = read(harness::velkorModule(), [&](size_t call) {
                    hz::CallOptions o;
                    if (call == n) o.failAllocationAt = long(k);
                    return o;
                });
                failed = false;  // the call makes fewer allocations than k + 1
                EXPECT_EQ(bytesOf(out), expected) << where;
            } catch (const hz::Error& e) {
                EXPECT_TRUE(e.identifier == "velkor:memoryAllocation" || e.identifier == "hz:outOfMemory")
                    << where << ": " << e.identifier;
                ++covered.allocations;
            }
            EXPECT_EQ(fuzzing::openDescriptorCount(), descriptors) << where << ": a file was left open";
            EXPECT_EQ(hz::liveHostBlocks(), 0u) << where;
        }
        EXPECT_FALSE(failed) << "call " << n << " still fails at allocation 64";
        EXPECT_GE(k, 6u) << "call " << n << " made too few allocations to have been struck";
    }
}

TEST_P(FaultInjectionInBlockRuns, FailedOrShortFileCallsFailCleanly)
{
    iotap::reset();
    EXPECT_EQ(bytesOf(read(harness::tappedModule())), expected);
    std::array<size_t, 3> count{};
    for (const iotap::Event& e : iotap::events()) ++count[e.op == 'o' ? 0 : e.op == 's' ? 1 : 2];
    ASSERT_GE(count[0], std::get<1>(GetParam()) ? 3u : 5u);  // one open per run
    std::vector<std::string> wrong;
    auto fault = [&](iotap::Fault f, const std::string& where) {
        iotap::reset(f);
        const int descriptors = fuzzing::openDescriptorCount();
        try {
            const velkor_embed::ModuleOutput out = read(harness::tappedModule());
            const iotap::Event* struck = nullptr;
            long n = 0;
            for (const iotap::Event& e : iotap::events())
                if (e.op == f.op && n++ == f.index) struck = &e;
            if (!struck) wrong.push_back(where + ": never struck");
            else if (f.op == 'o') wrong.push_back(where + ": a failed open read on");
            else if (f.op == 's' && out.shape != std::vector<size_t>{rows.count(), cols.count(), 2})
                wrong.push_back(where + ": wrong shape after a failed seek");
            else if (f.op == 'r' &&
                     bytesOf(out) != expectedWithHole(struck->offset + struck->got, struck->offset + struck->bytes))
                wrong.push_back(where + ": more than the bytes never delivered read wrong");
        } catch (const hz::Error& e) {
            if (f.op != 'o' || e.identifier != "velkor:fileOpenNoMessage")
                wrong.push_back(where + ": raised " + e.identifier);
        }
        if (fuzzing::openDescriptorCount() != descriptors) wrong.push_back(where + ": a file was left open");
        if (hz::liveHostBlocks() != 0) wrong.push_back(where + ": host blocks still held");
    };
    for (size_t k = 0; k < count[0]; ++k, ++covered.opens) fault({'o', long(k), false}, "open " + std::to_string(k));
    for (size_t k = 0; k < count[1]; ++k, ++covered.seeks) fault({'s', long(k), false}, "seek " + std::to_string(k));
    for (size_t k = 0; k < count[2]; ++k, ++covered.reads) fault({'r', long(k), false}, "read " + std::to_string(k));
    for (size_t k = 0; k < count[2]; ++k, ++covered.shortReads)
        fault({'r', long(k), true}, "short read " + std::to_string(k));
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " faults misread, first: " << wrong.front();
}

INSTANTIATE_TEST_SUITE_P(EveryMode, FaultInjectionInBlockRuns,
                         ::testing::Combine(::testing::ValuesIn(robust::kModes), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(1, std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_region" : "_whole");
                         });

}  // namespace
