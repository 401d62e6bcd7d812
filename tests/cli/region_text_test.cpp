// tests/cli/region_text_test.cpp
//
// --rows/--cols text to the module's start/incr/stop: the accepted forms,
// every refused form, and the resolution against the image size (clamped
// stop on the grid, incr 1 for a single position, positions past the end).
// Relies on: cli/region_text.h.
#include <gtest/gtest.h>

#include "cli/cli_error.h"
#include "cli/region_text.h"

namespace velkor_cli {
namespace {

struct ResolveCase {
    const char* text;
    uint32_t size;
    AxisRange want;
};

const ResolveCase kResolved[] = {
    {"", 216, {0, 1, 215}},          // whole axis
    {"0:511", 1024, {0, 1, 511}},    // LAST inclusive
    {"::4", 10, {0, 4, 8}},          // stop moved back onto the grid
    {"3::4", 10, {3, 4, 7}},
    {"100", 216, {100, 1, 215}},     // LAST left out: to the end
    {"100:", 216, {100, 1, 215}},
    {":end", 5, {0, 1, 4}},
    {"end", 5, {4, 1, 4}},           // FIRST "end": the last position only
    {"7:7", 10, {7, 1, 7}},          // one position
    {"2:9:100", 10, {2, 1, 2}},      // step past the end: one position, incr 1
    {"0::18446744073709551615", 10, {0, 1, 0}},
    {"0:9:3", 10, {0, 3, 9}},
    {"1:9:3", 10, {1, 3, 7}},
    {"::", 3, {0, 1, 2}},            // empty STEP is the default
};

TEST(RegionText, ResolvesToTheModulesInclusiveGrid)
{
    for (const auto& c : kResolved) {
        const AxisRange r = resolveAxis(parseAxisText(c.text, "--rows"), c.size, "--rows");
        EXPECT_EQ(r.start, c.want.start) << c.text;
        EXPECT_EQ(r.incr, c.want.incr) << c.text;
        EXPECT_EQ(r.stop, c.want.stop) << c.text;
    }
}

TEST(RegionText, CountMatchesTheWantedPositions)
{
    EXPECT_EQ(resolveAxis(parseAxisText("::4", "--rows"), 10, "--rows").count(), 3u);   // 0 4 8
    EXPECT_EQ(resolveAxis(parseAxisText("5:end:7", "--rows"), 70, "--rows").count(), 10u);  // 5 .. 68
    EXPECT_EQ(resolveAxis(parseAxisText("", "--rows"), 1, "--rows").count(), 1u);
}

struct RefusedCase {
    const char* text;
    const char* messagePart;
};

const RefusedCase kBadText[] = {
    {"1:2:3:4", "at most two ':'"},
    {"-1", "not a whole number"},
    {"1e3", "not a whole number"},
    {" 5", "not a whole number"},
    {"5:x", "LAST 'x'"},
    {"::0", "at least 1"},
    {"::-2", "STEP '-2'"},
    {"99999999999999999999", "too large"},
    {"0:end:end", "STEP 'end'"},
};

TEST(RegionText, MalformedTextNamesTheOptionAndThePart)
{
    for (const auto& c : kBadText) {
        try {
            parseAxisText(c.text, "--cols");
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const UsageError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("--cols"), std::string::npos) << message;
            EXPECT_NE(message.find(c.messagePart), std::string::npos) << c.text << ": " << message;
        }
    }
}

TEST(RegionText, PositionsOutsideTheImageAreRefused)
{
    const char* const outside[] = {"216", "0:216", "200:100", "300:end"};
    for (const char* text : outside)
        EXPECT_THROW(resolveAxis(parseAxisText(text, "--rows"), 216, "--rows"), UsageError) << text;
    EXPECT_NO_THROW(resolveAxis(parseAxisText("215", "--rows"), 216, "--rows"));
    EXPECT_THROW(resolveAxis(parseAxisText("", "--rows"), 0, "--rows"), UsageError);
}

TEST(RegionText, RegionInputIsRowsThenColumns)
{
    const hz::Array region = regionInput({1, 2, 9}, {4, 1, 6});
    ASSERT_EQ(hz::classOf(*region), hzSTRUCT_CLASS);
    EXPECT_EQ(hz::elementCount(*region), 2u);
    const double want[2][3] = {{1, 2, 9}, {4, 1, 6}};
    const char* fields[3] = {"start", "incr", "stop"};
    for (size_t e = 0; e < 2; ++e)
        for (size_t f = 0; f < 3; ++f)
            EXPECT_EQ(hzGetScalar(hzGetField_730(region.get(), e, fields[f])), want[e][f]) << e << fields[f];
}

}  // namespace
}  // namespace velkor_cli
