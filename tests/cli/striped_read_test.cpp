// tests/cli/striped_read_test.cpp
//
// Large reads go to the .npy in column stripes: the stripes must cover the
// wanted columns exactly once in whole block columns, the file must be the
// same bytes as one whole read written at once, and a failing stripe must
// leave nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/cli_error.h"
#include "cli/npy_writer.h"
#include "cli/striped_read.h"
#include "tests/fixture/fixture.h"
#include "tests/fixture/fixture_layout.h"
#include "tests/module/harness.h"

namespace velkor_cli {
namespace {

TEST(AxisStripes, CoverEveryColumnOnceInWholeBlockColumns)
{
    struct Case {
        AxisRange cols;
        uint64_t blockWidth, columnBytes, stripeBytes;
    };
    const Case cases[] = {
        {{0, 1, 99}, 10, 100, 2000},    // two block columns a stripe
        {{3, 7, 95}, 10, 100, 2000},    // decimated, starting inside a block
        {{5, 1, 5}, 64, 100, 1},        // one column
        {{0, 1000, 9999}, 16, 8, 64},   // a step much larger than a block
        {{0, 1, 99}, 0, 100, 1 << 20},  // one block spans the image
    };
    for (const Case& c : cases) {
        const auto stripes = velkor_embed::planStripes(c.cols, c.blockWidth, c.columnBytes, c.stripeBytes);
        uint32_t next = 0;
        const uint64_t bw = c.blockWidth ? c.blockWidth : 1;
        for (const AxisStripe& s : stripes) {
            EXPECT_EQ(s.firstOutput, next);
            EXPECT_EQ(s.range.start, c.cols.start + uint64_t(next) * c.cols.incr);
            next += s.range.count();
            EXPECT_EQ((s.range.stop - c.cols.start) % c.cols.incr, 0u);
            if (s.range.count() > 1) {
                EXPECT_EQ(s.range.incr, c.cols.incr);
            }
            // No block column is shared with the previous stripe.
            if (&s != &stripes.front()) {
                EXPECT_NE((&s - 1)->range.stop / bw, s.range.start / bw);
            }
        }
        EXPECT_EQ(next, c.cols.count());
    }
    EXPECT_EQ(velkor_embed::planStripes({0, 1, 99}, 10, 100, 2000).size(), 5u);
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(StripedNpy, SameBytesAsOneWholeReadAndNothingLeftOnFailure)
{
    fixture::TempDir dir;
    const fixture::Image image = fixture::patternImage(70, 100, 3, 16);
    const auto file = fixture::writeFixtureFile(dir.file("img"), image, {'B', 16, 16, fixture::kDefaultFiller});
    const hz::Array layout = harness::layoutInput(fixture::layoutOf(file));
    const AxisRange rows{2, 3, 68}, cols{1, 3, 97};
    auto read = [&](const AxisRange& c) {
        const hz::Array region = regionInput(rows, c);
        hz::CallResult r = harness::call(harness::velkorModule(), {layout.get(), region.get()});
        if (!r.ok()) throw hz::Error(r.identifier, r.message);
        return std::move(r.output);
    };
    auto descr = [](const hzArray&) { return std::string(">u2"); };

    hz::Array whole = read(cols);
    writeNpy(dir.file("whole.npy"), ">u2", {rows.count(), cols.count(), 3}, hz::dataOf(*whole), hz::bytesOf(*whole));
    const auto stripes = velkor_embed::planStripes(cols, 16, uint64_t(rows.count()) * 3 * 2, 1);
    ASSERT_GE(stripes.size(), 6u);
    writeStripedNpy(dir.file("striped.npy"), rows.count(), cols.count(), 3, stripes, read, descr);
    EXPECT_EQ(fileBytes(dir.file("striped.npy")), fileBytes(dir.file("whole.npy")));

    int calls = 0;
    auto failing = [&](const AxisRange& c) {
        if (++calls == 3) throw hz::Error("velkor:memoryAllocation", "could not allocate 1 bytes");
        return read(c);
    };
    EXPECT_THROW(writeStripedNpy(dir.file("failed.npy"), rows.count(), cols.count(), 3, stripes, failing, descr),
                 hz::Error);
    struct stat info;
    EXPECT_NE(stat(dir.file("failed.npy").c_str(), &info), 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".velkor-", 0), 0u) << "temporary file left behind";
}

}  // namespace
}  // namespace velkor_cli
