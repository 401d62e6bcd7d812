// tests/module/region_test.cpp
//
// Decoding the region from a host structure (clamping, infinite stops,
// truncation) and the grid arithmetic at its edges.
#include <gtest/gtest.h>

#include <cmath>

#include "request/region.h"
#include "tests/module/harness.h"

namespace {

using harness::Axis;
using harness::kInf;

// Each Axis is written start, incr, stop, and rows come before cols, whereas `expected` lists the
// columns first and puts the stop before the increment. In "fractions truncate" the row axis {2.9,
// 2.5, 7.99} must therefore come back as rowStart 2, rowStop 7, rowIncr 2.
struct RegionCase {
    const char* story;
    Axis rows, cols;
    RegionOfInterest expected;  // subset, colStart, colStop, colIncr, rowStart, rowStop, rowIncr
};

// Image 100 columns wide and 50 rows high.
const RegionCase kRegions[] = {
    {"infinite stops cover the image", {0, 1, kInf}, {0, 1, kInf}, {false, 0, 99, 1, 0, 49, 1}},
    {"element 0 governs the rows", {10, 1, kInf}, {0, 1, kInf}, {true, 0, 99, 1, 10, 49, 1}},
    {"stops clamp to the last index", {0, 1, 1e6}, {0, 1, 1e6}, {false, 0, 99, 1, 0, 49, 1}},
    {"increments do not make a subset", {0, 2, kInf}, {0, 3, kInf}, {false, 0, 99, 3, 0, 49, 2}},
    {"negative start clamps to the last index", {-1, 1, kInf}, {0, 1, kInf}, {true, 0, 99, 1, 49, 49, 1}},
    {"start beyond the image clamps", {75, 1, kInf}, {0, 1, kInf}, {true, 0, 99, 1, 49, 49, 1}},
    {"fractions truncate", {2.9, 2.5, 7.99}, {0, 1, kInf}, {true, 0, 99, 1, 2, 7, 2}},
    {"infinite start and incr give 0", {kInf, -kInf, kInf}, {0, 1, kInf}, {false, 0, 99, 1, 0, 49, 0}},
    {"NaN values give 0", {0, 1, std::nan("")}, {0, 1, kInf}, {true, 0, 99, 1, 0, 0, 1}},
};

TEST(Region, DecodesClampsAndDefaults)
{
    ImageDescriptor d{};
    d.imageWidth = 100;
    d.imageHeight = 50;
    for (const auto& c : kRegions) {
        // The input must outlive the decodeRegion call, since get() lends only a pointer.
        hz::Array input = harness::regionInput(c.rows, c.cols);
        RegionOfInterest* r = decodeRegion(input.get(), &d);
        // These checks are EXPECT, not ASSERT, so a mismatch still reaches the hzFree below and
        // the remaining cases still run.
        const RegionOfInterest& e = c.expected;
        EXPECT_EQ(r->subset, e.subset) << c.story;
        EXPECT_EQ(r->colStart, e.colStart) << c.story;
        EXPECT_EQ(r->colStop, e.colStop) << c.story;
        EXPECT_EQ(r->colIncr, e.colIncr) << c.story;
        EXPECT_EQ(r->rowStart, e.rowStart) << c.story;
        EXPECT_EQ(r->rowStop, e.rowStop) << c.story;
        EXPECT_EQ(r->rowIncr, e.rowIncr) << c.story;
        hzFree(r);
    }
    // A null input stands for no region argument: the result is the whole image with step 1, and
    // it is still an allocated block that the caller frees.
    RegionOfInterest* whole = decodeRegion(nullptr, &d);
    EXPECT_FALSE(whole->subset);
    EXPECT_EQ(whole->colStop, 99u);
    EXPECT_EQ(whole->rowStop, 49u);
    EXPECT_EQ(whole->rowIncr, 1u);
    hzFree(whole);
}

TEST(Region, MalformedRegionIsAHostError)
{
    ImageDescriptor d{};
    d.imageWidth = d.imageHeight = 10;
    // All three fields are there, but only one element; the columns would need element 1, so the
    // expected identifier is the one for a missing field.
    hz::Array oneElement = hz::makeStruct(1, {"start", "incr", "stop"});
    for (auto f : {"start", "incr", "stop"}) hz::setField(*oneElement, 0, f, hz::makeScalar(0));
    hz::Array text = hz::makeText("rows");
    hz::Array missingStop = hz::makeStruct(2, {"start", "incr"});
    // Both elements get valid values, which leaves the absent stop as the only defect.
    for (size_t e = 0; e < 2; ++e)
        for (auto f : {"start", "incr"}) hz::setField(*missingStop, e, f, hz::makeScalar(1));
    const std::pair<const hzArray*, const char*> bad[] = {
        {oneElement.get(), "hz:missingField"}, {text.get(), "hz:notStructure"}, {missingStop.get(), "hz:missingField"}};
    for (const auto& [input, id] : bad) {
        try {
            decodeRegion(input, &d);
            ADD_FAILURE() << id << " not raised";
        } catch (const hz::Error& e) {
            EXPECT_EQ(e.identifier, id) << e.what();
        }
        // The raise left the record for the host, as in a real call.
        EXPECT_EQ(hz::releaseHostBlocks(), 1u) << id;
    }
}

TEST(Grid, CountIndexAndFirstPoint)
{
    // The count is (stop - start) / incr + 1 in whole numbers. From 0 by 3, the stops 9, 10 and 11
    // all end on point 9 and give 4; stop 12 adds a point.
    EXPECT_EQ(gridCount(0, 9, 3), 4u);
    EXPECT_EQ(gridCount(0, 10, 3), 4u);
    EXPECT_EQ(gridCount(0, 11, 3), 4u);
    EXPECT_EQ(gridCount(0, 12, 3), 5u);
    EXPECT_EQ(gridCount(7, 7, 5), 1u);
    EXPECT_EQ(gridCount(10, 5, 1), 0u) << "a start beyond its stop is an empty axis, not a wrap";
    EXPECT_EQ(gridCount(0, 4294967294u, 1), 4294967295u);

    // The index is the number of steps from the start: (25 - 5) / 10 = 2.
    EXPECT_EQ(gridIndex(25, 5, 10), 2u);
    EXPECT_EQ(gridIndex(65, 5, 10), 6u);

    // The result is the first point of start, start + incr, and so on that is not below the
    // origin. Origins up to 65 give the start itself, 66 moves on to 68, and 128 is already a
    // point because 65 + 21 x 3 = 128.
    for (uint64_t origin : {0, 62, 64, 65}) EXPECT_EQ(firstGridPoint(origin, 65, 3), 65u) << origin;
    EXPECT_EQ(firstGridPoint(66, 65, 3), 68u);
    EXPECT_EQ(firstGridPoint(128, 65, 3), 128u);
    EXPECT_EQ(firstGridPoint(256, 300, 50), 300u);
    EXPECT_EQ(firstGridPoint(0, 3, 3), 3u);
    EXPECT_EQ(firstGridPoint(4294967286u, 0, 2147483648u), 4294967296u) << "must not wrap to 0";

    // The three misses differ in kind: 9 lies before the start, 12 falls between points, and 25 is
    // on the step but past the stop.
    for (uint32_t p : {10u, 15u, 20u}) EXPECT_TRUE(onGrid(p, 10, 20, 5)) << p;
    for (uint32_t p : {9u, 12u, 25u}) EXPECT_FALSE(onGrid(p, 10, 20, 5)) << p;
}

TEST(Grid, BlockIntersectionUsesTheFullBlockSpan)
{
    const BlockGeometry g{64, 64, 0};
    // Only row 100 is wanted. With blocks 64 high it lies in the one starting at row 64, which
    // spans rows 64 to 127, so the blocks at rows 0 and 128 must miss.
    RegionOfInterest r{true, 0, 99, 1, 100, 100, 1};
    EXPECT_FALSE(blockIntersectsRegion(0, 0, &r, &g));
    EXPECT_TRUE(blockIntersectsRegion(0, 64, &r, &g));
    EXPECT_FALSE(blockIntersectsRegion(0, 128, &r, &g));
    // Column 64 is the first one past the block at column 0, which ends at 63; an end taken as
    // inclusive would show here.
    r = RegionOfInterest{true, 64, 64, 1, 0, 49, 1};
    EXPECT_FALSE(blockIntersectsRegion(0, 0, &r, &g));
    EXPECT_TRUE(blockIntersectsRegion(64, 0, &r, &g));
    // A block whose span passes 2^32 must not wrap around to miss.
    const BlockGeometry wide{4000000000u, 1, 0};
    // The block ends at 3999999999 + 4000000000 = 7999999999. In 32 bits that sum would become
    // 3705032703, below the wanted column, and the block would seem to miss.
    r = RegionOfInterest{true, 4000000001u, 4000000001u, 1, 0, 0, 1};
    EXPECT_TRUE(blockIntersectsRegion(3999999999u, 0, &r, &wide));
    EXPECT_TRUE(pointInRegion(64, 0, &r) == false);
}

}  // namespace
