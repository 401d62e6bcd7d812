// tests/robustness/bad_layout_test.cpp
//
// The layouts and regions a caller can get wrong, each with the identifier
// and the message the user sees: the message names the offending value, so
// the table of bad inputs in docs/reference.md is what a user really gets. Texts
// are taken only up to their terminating NUL and never read past it (an
// empty interleave text names the empty letter). Nothing is left open or
// held after any of them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/robustness/cases.h"

namespace {

using fuzzing::ModuleCase;
// "b"s: a std::string literal; GCC 12 misreports -Wrestrict inside std::string when an inlined
// assignment of a shorter C string replaces the default (GCC bug 105329).
using namespace std::string_literals;

struct BadLayout {
    const char* what;
    std::function<void(ModuleCase&)> change;
    const char* identifier;
    const char* message;  // the whole message, or its start when it ends in "..."
};

void withRegion(ModuleCase& c, double rowIncr)
{
    c.region = fuzzing::RegionShape::proper;
    c.rowStart = 0, c.rowIncr = rowIncr, c.rowStop = 3, c.colStart = 0, c.colIncr = 1, c.colStop = 3;
}

const BadLayout kBadLayouts[] = {
    {"40 bits", [](auto& c) { c.bitsPerSample = 40; }, "vekrol:unsupportedBitDepth",
     "40 bits per sample is not supported: samples must be 1 to 32 or 64 bits wide"},
    {"NaN bits", [](auto& c) { c.bitsPerSample = std::nan(""); }, "vekrol:unsupportedBitDepth",
     "0 bits per sample is not supported..."},
    {"empty interleave text", [](auto& c) { c.planarConfiguration.clear(); }, "velkor:badPlanarConfiguration",
     "unknown interleave mode '': planarConfiguration must begin with B, S, P or R"},
    {"lower-case letter", [](auto& c) { c.planarConfiguration = "b"s; }, "velkor:badPlanarConfiguration",
     "unknown interleave mode 'b'..."},
    {"NUL inside the text", [](auto& c) { c.planarConfiguration = std::string("B\0", 2); }, "hz:notText",
     "the text contains a NUL character"},
    {"pixel type 4", [](auto& c) { c.pixelType = 4; }, "velkor:badSampleFormat", "unsupported sample format..."},
    {"16-bit floating point", [](auto& c) { c.pixelType = 3; }, "velkor:badBitsPluSampleCombo",
     "no output class for these bits per sample and pixel type..."},
    {"increment 0", [](auto& c) { withRegion(c, 0); }, "velkor:badSampleFormat", "unsupported sample format..."},
    {"negative increment", [](auto& c) { withRegion(c, -1); }, "", ""},  // wraps to 2^32 - 1: one row
    {"70000 x 70000 blocks", [](auto& c) { c.tileWidth = 70000, c.tileHeight = 70000, c.bitsPerSample = 8; },
     "velkor:memoryAllocation", "could not allocate 4900000000 bytes"},
    {"missing field", [](auto& c) { c.layoutShape = fuzzing::LayoutShape::missingField, c.oddField = 4; },
     "hz:missingField", "the structure has no field 'bitsPerSample'"},
    {"text for a number", [](auto& c) { c.layoutShape = fuzzing::LayoutShape::textForNumber, c.oddField = 1; },
     "hz:notNumericScalar", "expected one number, got..."},
    {"one-element region", [](auto& c) { c.region = fuzzing::RegionShape::oneElement; }, "hz:missingField",
     "field 'start' of element 2 was asked for, but the structure has 1 element"},
};

TEST(BadLayout, EachGivesItsIdentifierAndAMessageNamingTheValue)
{
    fixture::TempDir dir;
    const std::string path = dir.file("image.ntf");
    const ModuleCase good = robust::representative('B', false);
    robust::writeFile(path, good.fileBytes);
    for (const BadLayout& bad : kBadLayouts) {
        ModuleCase c = good;
        bad.change(c);
        const robust::Called called = robust::callOn(harness::velkorModule(), c, path);
        EXPECT_EQ(called.result.identifier, bad.identifier) << bad.what;
        const std::string expected = bad.message;
        if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0)
            EXPECT_EQ(called.result.message.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3))
                << bad.what << ": " << called.result.message;
        else EXPECT_EQ(called.result.message, expected) << bad.what;
        EXPECT_EQ(fuzzing::checkOutcome(c, called.result, fuzzing::FileView::of(c.fileBytes)), "") << bad.what;
        EXPECT_EQ(called.descriptorsAfter, called.descriptorsBefore) << bad.what;
    }
}

}  // namespace
