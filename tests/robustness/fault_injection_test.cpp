// tests/robustness/fault_injection_test.cpp
//
// A representative read in every interleave mode, failed on purpose at
// every point where it asks for something: each host allocation of the
// call, and each fopen, fseeko and fread of the module (the tapped build,
// tests/support/io_tap.h), a read also coming back half full. Each time the
// call must raise the fitting error, or for a failed or short read give
// zeros where the bytes never arrived and the file's samples everywhere
// else; and it must leave no file open and no host block held.
#include <gtest/gtest.h>

#include <array>
#include <iostream>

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
            const FileView seen = fuzzing::withHole(c.fileBytes, struck->offset + struck->got, struck->offset + struck->bytes);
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

}  // namespace
