// tests/module/output_class_test.cpp
//
// The class table for every depth and pixel type, the choice between the
// two sample-format errors, the file closed after each, and the element
// order of the output array.
#include <gtest/gtest.h>

#include "output/output_array.h"
#include "request/input_file.h"
#include "tests/module/harness.h"

namespace {

// The class expected by a direct reading of the table, or an error id.
std::string expectedClass(unsigned bits, unsigned pixelType)
{
    // Must come before the pixel type check: 1 bit gives the logical class even for a pixel type
    // that is otherwise invalid, such as 0 or 65535.
    if (bits == 1) return std::to_string(hzLOGICAL_CLASS);
    // An unknown pixel type is reported ahead of a bad combination, so type 4 at 8 bits is
    // badSampleFormat.
    if (pixelType < 1 || pixelType > 3) return "velkor:badSampleFormat";
    const bool isSigned = pixelType == 2, isFloat = pixelType == 3;
    // Depths round up to the next element width: 12 bits signed falls to the following line and
    // gives class 10. Floating point is refused up to 16 bits.
    if (bits <= 8) return isFloat ? "velkor:badBitsPluSampleCombo" : std::to_string(isSigned ? 8 : 9);
    if (bits <= 16) return isFloat ? "velkor:badBitsPluSampleCombo" : std::to_string(isSigned ? 10 : 11);
    if (bits <= 32) return std::to_string(isFloat ? 7 : isSigned ? 12 : 13);
    return std::to_string(isFloat ? 6 : isSigned ? 14 : 15);
}

TEST(OutputClass, EveryDepthAndPixelType)
{
    // The depths that the bit depth gate lets through: 1 to 32, and 64.
    std::vector<unsigned> depths;
    for (unsigned b = 1; b <= 32; ++b) depths.push_back(b);
    depths.push_back(64);
    for (unsigned bits : depths) {
        for (unsigned pixelType : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 65535u}) {
            ImageDescriptor d{};
            d.bitsPerSample = static_cast<uint16_t>(bits);
            d.pixelType = static_cast<uint16_t>(pixelType);
            // The code under test closes this shared handle itself on error, so each combination
            // needs a freshly opened one.
            inputFile = std::fopen("/dev/null", "rb");
            std::string got;
            try {
                got = std::to_string(selectOutputClass(&d));
                EXPECT_NE(inputFile, nullptr) << "a chosen class must leave the file open";
                // Closed here on success, before the next combination overwrites the handle.
                closeInputFile();
            } catch (const hz::Error& e) {
                got = e.identifier;
                EXPECT_EQ(inputFile, nullptr) << "the file must be closed before " << e.identifier;
            }
            EXPECT_EQ(got, expectedClass(bits, pixelType)) << bits << " bits, pixelType " << pixelType;
        }
    }
}

TEST(OutputArray, ShapeClassAndElementOrder)
{
    ImageDescriptor d{};
    d.imageWidth = 100;
    d.imageHeight = 50;
    d.samplesPerPixel = 3;
    d.bitsPerSample = 16;
    d.pixelType = 2;
    // With no region input the whole image is selected, giving the 50 x 100 shape checked below.
    RegionOfInterest* r = decodeRegion(nullptr, &d);
    hz::Array out(createOutputArray(r, &d));
    EXPECT_EQ(harness::shapeOf(*out), (std::vector<size_t>{50, 100, 3}));
    EXPECT_EQ(hz::classOf(*out), hzINT16_CLASS);
    // Column-major with bands outermost: 2 + 50 * (5 + 100 * 1) = 5252.
    EXPECT_EQ(outputElementIndex(out.get(), 2, 5, 1), 5252u);
    hzFree(r);
}

TEST(OutputArray, EmptyAxesAndZeroIncrement)
{
    struct Case {
        const char* story;
        uint32_t width, height;
        // The initialisers below give the column start, stop and increment before those of the
        // rows, the reverse of the harness's regionInput.
        RegionOfInterest region;
        std::vector<size_t> shape;  // empty: badSampleFormat expected
    };
    // For a size of 0, size - 1 wraps to 0xFFFFFFFF. In the clamped case start and stop are both
    // that value, and (stop - start) / incr + 1 would give 1, yet the expected count is 0.
    const Case cases[] = {
        {"width 0 without a region", 0, 50, {false, 0, 0xFFFFFFFF, 1, 0, 49, 1}, {50, 0, 1}},
        {"height 0 with a clamped region", 100, 0, {true, 0, 99, 1, 0xFFFFFFFF, 0xFFFFFFFF, 1}, {0, 100, 1}},
        {"start beyond stop", 100, 50, {true, 30, 20, 1, 0, 49, 1}, {50, 0, 1}},
        {"row increment 0", 100, 50, {false, 0, 99, 1, 0, 49, 0}, {}},
        {"column increment 0", 100, 50, {false, 0, 99, 0, 0, 49, 1}, {}},
    };
    for (const auto& c : cases) {
        ImageDescriptor d{};
        d.imageWidth = c.width;
        d.imageHeight = c.height;
        d.samplesPerPixel = 1;
        d.bitsPerSample = 8;
        d.pixelType = 1;
        inputFile = std::fopen("/dev/null", "rb");
        try {
            hz::Array out(createOutputArray(&c.region, &d));
            EXPECT_EQ(harness::shapeOf(*out), c.shape) << c.story;
            // Success leaves the file open, so the test closes it before the next case opens
            // another.
            closeInputFile();
        } catch (const hz::Error& e) {
            // Also catches a case that should have produced an array but threw; the opposite
            // mistake fails the shape comparison above.
            EXPECT_TRUE(c.shape.empty()) << c.story << ": " << e.identifier;
            EXPECT_EQ(e.identifier, "velkor:badSampleFormat") << c.story;
            EXPECT_EQ(inputFile, nullptr) << c.story;
        }
    }
}

}  // namespace
