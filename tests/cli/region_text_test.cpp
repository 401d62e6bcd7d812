// tests/cli/region_text_test.cpp
//
// --rows/--cols text (Python's slices) to the module's start/incr/stop: the
// accepted forms, every refused form, and the resolution against the image
// size (clamping, stop on the grid, incr 1 for a single position, empty
// selections, one position outside the image).
#include <gtest/gtest.h>

#include <optional>

#include "cli/cli_error.h"
#include "cli/region_text.h"

namespace velkor_cli {
namespace {

struct ResolveCase {
    const char* text;
    uint32_t size;
    std::optional<AxisRange> want;  // empty: no position selected
};

// The module's inclusive grid of each slice; the same texts are checked
// against Python's own slice.indices end to end (test_end_to_end.py).
const ResolveCase kResolved[] = {
    {"", 216, AxisRange{0, 1, 215}},        // whole axis
    {"0:512", 1024, AxisRange{0, 1, 511}},  // STOP excluded
    {"::4", 10, AxisRange{0, 4, 8}},        // stop moved back onto the grid
    {"3::4", 10, AxisRange{3, 4, 7}},
    {"100", 216, AxisRange{100, 1, 100}},  // one position
    {"-1", 216, AxisRange{215, 1, 215}},   // one position from the end
    {"-216", 216, AxisRange{0, 1, 0}},
    {"100:", 216, AxisRange{100, 1, 215}},
    {"-10:", 216, AxisRange{206, 1, 215}},
    {":-1", 5, AxisRange{0, 1, 3}},
    {"-100:3", 5, AxisRange{0, 1, 2}},                  // clamped at the start
    {"2:99999999999999999999", 5, AxisRange{2, 1, 4}},  // clamped at the end
    {"7:8", 10, AxisRange{7, 1, 7}},
    {"2:9:100", 10, AxisRange{2, 1, 2}},  // step past the end: one position, incr 1
    {"0::18446744073709551615", 10, AxisRange{0, 1, 0}},
    {"0:10:3", 10, AxisRange{0, 3, 9}},
    {"1:10:3", 10, AxisRange{1, 3, 7}},
    {"::", 3, AxisRange{0, 1, 2}},  // empty STEP is the default
    {"7:7", 10, std::nullopt},      // empty selections
    {"50:10", 60, std::nullopt},
    {"300:", 216, std::nullopt},
    {":-300", 216, std::nullopt},
    {"", 0, std::nullopt},
};

TEST(RegionText, ResolvesToTheModulesInclusiveGrid)
{
    for (const auto& c : kResolved) {
        const std::optional<AxisRange> r = resolveAxis(parseAxisText(c.text, "--rows"), c.size, "--rows");
        ASSERT_EQ(r.has_value(), c.want.has_value()) << c.text;
        if (!r) continue;
        EXPECT_EQ(r->start, c.want->start) << c.text;
        EXPECT_EQ(r->incr, c.want->incr) << c.text;
        EXPECT_EQ(r->stop, c.want->stop) << c.text;
    }
}

TEST(RegionText, CountMatchesTheWantedPositions)
{
    EXPECT_EQ(positionCount(resolveAxis(parseAxisText("::4", "--rows"), 10, "--rows")), 3u);    // 0 4 8
    EXPECT_EQ(positionCount(resolveAxis(parseAxisText("5::7", "--rows"), 70, "--rows")), 10u);  // 5 .. 68
    EXPECT_EQ(positionCount(resolveAxis(parseAxisText("", "--rows"), 1, "--rows")), 1u);
    EXPECT_EQ(positionCount(resolveAxis(parseAxisText("3:3", "--rows"), 9, "--rows")), 0u);
}

struct RefusedCase {
    const char* text;
    const char* messagePart;
};

const RefusedCase kBadText[] = {
    {"1:2:3:4", "at most two ':'"},
    {"--1", "not a whole number"},
    {"-", "not a whole number"},
    {"1e3", "not a whole number"},
    {" 5", "not a whole number"},
    {"+5", "not a whole number"},
    {"5:x", "STOP 'x'"},
    {"::0", "at least 1"},
    {"::-2", "at least 1"},
    {"end", "N 'end'"},
    {"0:end", "STOP 'end'"},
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

TEST(RegionText, OnePositionOutsideTheImageIsRefused)
{
    const char* const outside[] = {"216", "-217", "99999999999999999999", "-99999999999999999999"};
    for (const char* text : outside)
        EXPECT_THROW(resolveAxis(parseAxisText(text, "--rows"), 216, "--rows"), UsageError) << text;
    EXPECT_NO_THROW(resolveAxis(parseAxisText("215", "--rows"), 216, "--rows"));
    EXPECT_THROW(resolveAxis(parseAxisText("0", "--rows"), 0, "--rows"), UsageError);
}

TEST(RegionText, OutsideMessageNamesThePositionAsGivenAndTheValidRange)
{
    // Positions beyond the 64-bit range are held at its ends internally; the message still shows the text.
    const char* const outside[] = {"216", "-217", "99999999999999999999999", "-99999999999999999999999"};
    for (const char* text : outside) {
        try {
            resolveAxis(parseAxisText(text, "--rows"), 216, "--rows");
            ADD_FAILURE() << text << " was accepted";
        } catch (const UsageError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(std::string("position ") + text + " is outside"), std::string::npos) << message;
            EXPECT_NE(message.find("0 to 215, or -216 to -1"), std::string::npos) << message;
        }
    }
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
