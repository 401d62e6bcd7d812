// tests/module/conversion_test.cpp
//
// The narrowing of host doubles into layout fields, and the layout decoded
// from a real host structure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/layout_contract.h"
#include "request/descriptor.h"
#include "tests/module/harness.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row feeds the same double to all three converters, so the expected columns show where the
// 32-bit, 16-bit and offset results part ways.
struct ConversionCase {
    const char* story;
    double value;
    uint32_t field32;
    uint16_t field16;
    uint64_t offsetField;  // offsetStart: whole from 2^32 up to 2^63, a 32-bit field otherwise
};

// The 16-bit column is not just the low half of the 32-bit one. It holds low bits only while the
// truncated value fits int32: 65544 is 65536 + 8 and gives 8, but 3e9 gives 0 although its low 16
// bits are not zero. NaN, the infinities and values outside int64 give 0 in all three. Negative
// values take the 32-bit path in the offset column, so -1 gives 4294967295 there and not 2^64 - 1.
const ConversionCase kConversions[] = {
    {"truncates toward zero", 255.9, 255, 255, 255},
    {"negative fraction gives 0", -0.5, 0, 0, 0},
    {"-1 wraps to all ones", -1.0, 4294967295u, 65535, 4294967295u},
    {"2^32 + 1 keeps the low 32 bits, does not fit int32", 4294967297.0, 1, 0, 4294967297ull},
    {"2^32 exactly", 0x1p32, 0, 0, uint64_t(1) << 32},
    {"just below 2^32", 4294967295.5, 4294967295u, 0, 4294967295u},
    {"65544 keeps the low 16 bits", 65544.0, 65544, 8, 65544},
    {"3e9 does not fit int32", 3e9, 3000000000u, 0, 3000000000u},
    {"-2.5e9 does not fit int32", -2.5e9, static_cast<uint32_t>(-2500000000ll), 0,
     static_cast<uint32_t>(-2500000000ll)},
    {"-2^32 - 1 keeps its low 32 bits", -4294967297.0, 4294967295u, 0, 4294967295u},
    {"NaN", kNaN, 0, 0, 0},
    {"+infinity", kInf, 0, 0, 0},
    {"-infinity", -kInf, 0, 0, 0},
    {"2^63 does not fit int64", 0x1p63, 0, 0, 0},
    {"2^64", 0x1p64, 0, 0, 0},
    {"-2^63 fits and has zero low bits", -0x1p63, 0, 0, 0},
    {"largest double below 2^63", 9223372036854774784.0, static_cast<uint32_t>(9223372036854774784ull), 0,
     9223372036854774784ull},
    {"-7.9", -7.9, static_cast<uint32_t>(-7), static_cast<uint16_t>(-7), static_cast<uint32_t>(-7)},
};

TEST(Conversion, FieldsTakeLowBitsOfTruncatedValue)
{
    for (const auto& c : kConversions) {
        EXPECT_EQ(toField32(c.value), c.field32) << c.story;
        EXPECT_EQ(toField16(c.value), c.field16) << c.story;
        EXPECT_EQ(toOffsetField(c.value), c.offsetField) << c.story;
    }
}

// Each number is picked so that a wrong field width or a swapped field shows up in the decoded
// value.
TEST(Descriptor, DecodesEveryFieldFromTheHostStructure)
{
    harness::Layout l;
    l.filename = "some file.ntf";
    l.imageWidth = -1;
    l.imageHeight = 4294967297.0;
    // This field is narrowed to 16 bits, and 3e9 does not fit int32, so 0 is expected below and
    // not the low bits.
    l.samplesPerPixel = 3e9;
    l.bitsPerSample = 65544;
    l.planarConfiguration = "Rxyz";
    l.offsetStart = 843.99;
    l.tileWidth = kNaN;
    l.tileHeight = 255.9;
    l.pixelType = 2;
    hz::Array input = harness::layoutInput(l);
    ImageDescriptor* d = decodeImageDescriptor(input.get());
    EXPECT_STREQ(d->filename, "some file.ntf");
    EXPECT_EQ(d->imageWidth, 4294967295u);
    EXPECT_EQ(d->imageHeight, 1u);
    EXPECT_EQ(d->samplesPerPixel, 0u);
    EXPECT_EQ(d->bitsPerSample, 8u);
    EXPECT_STREQ(d->planarConfiguration, "Rxyz");
    EXPECT_EQ(d->offsetStart, 843u);
    EXPECT_EQ(d->tileWidth, 0u);
    EXPECT_EQ(d->tileHeight, 255u);
    EXPECT_EQ(d->pixelType, 2u);
    freeImageDescriptor(d);
    // The input array is still alive at this point, so the count covers only what decoding
    // allocated and freeImageDescriptor must release.
    EXPECT_EQ(hz::liveHostBlocks(), 0u);
}

TEST(Descriptor, BitDepthGateAtItsEdges)
{
    // The argument is the depth the error message must name; rows that pass leave it at 0 and it
    // is not looked at.
    struct Gate {
        double bits;
        bool passes;
        int64_t argument;
    };
    // The gate sees the decoded 16-bit field, not the caller's double: -1 arrives as 65535 and is
    // refused under that number, while 65544 arrives as 8 and passes.
    const Gate gates[] = {{0, false, 0},   {1, true, 0},  {31, true, 0},   {32, true, 0},      {33, false, 33},
                          {63, false, 63}, {64, true, 0}, {65, false, 65}, {-1, false, 65535}, {65544, true, 0}};
    for (const auto& g : gates) {
        harness::Layout l;
        l.bitsPerSample = g.bits;
        hz::Array input = harness::layoutInput(l);
        ImageDescriptor* d = decodeImageDescriptor(input.get());
        if (g.passes) {
            EXPECT_NO_THROW(checkBitDepth(d)) << g.bits;
            // Passing the gate also has to set the unpacker, so the check changes the descriptor
            // as well as testing it.
            EXPECT_NE(d->unpacker, nullptr) << g.bits;
        } else {
            try {
                checkBitDepth(d);
                // This records a failure without leaving the loop, so the descriptor is still
                // freed below.
                ADD_FAILURE() << g.bits << " passed the gate";
            } catch (const hz::Error& e) {
                EXPECT_EQ(e.identifier, "vekrol:unsupportedBitDepth");
                EXPECT_NE(std::string(e.what()).find(std::to_string(g.argument) + " bits"), std::string::npos)
                    << e.what();
            }
        }
        // The gate does not take ownership when it throws; the descriptor is freed here on both
        // paths.
        freeImageDescriptor(d);
    }
}

}  // namespace
