// tests/cli/picture_test.cpp
//
// The picture made for a .png: column-major output to row-major pixels,
// the band choice, and each display rule (1 bit black and white, packed
// widths scaled, 8-bit as is or offset when signed, wider samples and
// floats stretched between the 2nd and 98th percentile).
// Relies on: cli/picture.h.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "cli/picture.h"

namespace velkor_cli {
namespace {

PictureSource source(const void* data, ElementType type, size_t rows, size_t cols, size_t bands, uint16_t bits,
                     ByteOrder order = ByteOrder::Little)
{
    PictureSource s;
    s.data = data, s.type = type, s.order = order;
    s.rows = rows, s.cols = cols, s.bands = bands, s.bitsPerSample = bits;
    return s;
}

TEST(Picture, ColumnMajorBandsBecomeInterleavedRows)
{
    // 2 rows x 3 columns x 4 bands, element r + 2 (c + 3 b) = 10 b + 3 r + c.
    std::vector<uint8_t> data(24);
    for (size_t b = 0; b < 4; ++b)
        for (size_t c = 0; c < 3; ++c)
            for (size_t r = 0; r < 2; ++r) data[r + 2 * (c + 3 * b)] = static_cast<uint8_t>(10 * b + 3 * r + c);
    const PictureSource s = source(data.data(), {ElementKind::Unsigned, 1}, 2, 3, 4, 8);

    const Picture rgb = makePicture(s, defaultPictureBands(4));
    EXPECT_EQ(rgb.channels, 3);
    EXPECT_EQ(rgb.width, 3u);
    EXPECT_EQ(rgb.height, 2u);
    EXPECT_EQ(rgb.pixels, (std::vector<uint8_t>{0, 10, 20, 1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24, 5, 15, 25}));

    const Picture chosen = makePicture(s, {3, 0, 1});
    EXPECT_EQ(std::vector<uint8_t>(chosen.pixels.begin(), chosen.pixels.begin() + 6),
              (std::vector<uint8_t>{30, 0, 10, 31, 1, 11}));

    const Picture grey = makePicture(s, {2});
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.pixels, (std::vector<uint8_t>{20, 21, 22, 23, 24, 25}));
    EXPECT_EQ(defaultPictureBands(2), std::vector<size_t>{0});
}

TEST(Picture, OneBitIsBlackAndWhite)
{
    const uint8_t bits[] = {0, 1, 1, 0};
    const Picture p = makePicture(source(bits, {ElementKind::Logical, 1}, 2, 2, 1, 1), {0});
    EXPECT_TRUE(p.bilevel);
    EXPECT_EQ(p.pixels, (std::vector<uint8_t>{0, 1 * 255, 255, 0}));  // row-major: (0,0) (0,1) (1,0) (1,1)
    const uint8_t three[] = {0, 1, 1, 1, 0, 0};
    EXPECT_FALSE(makePicture(source(three, {ElementKind::Logical, 1}, 2, 1, 3, 1), {0, 1, 2}).bilevel);
}

TEST(Picture, NarrowAndByteSamplesAreScaledNotStretched)
{
    const uint8_t four[] = {0, 15, 5, 10};
    EXPECT_EQ(makePicture(source(four, {ElementKind::Unsigned, 1}, 4, 1, 1, 4), {0}).pixels,
              (std::vector<uint8_t>{0, 255, 85, 170}));
    const uint8_t bytes[] = {3, 200};  // 8 bits: shown as stored, however narrow the range
    EXPECT_EQ(makePicture(source(bytes, {ElementKind::Unsigned, 1}, 2, 1, 1, 8), {0}).pixels,
              (std::vector<uint8_t>{3, 200}));
    const int8_t signedBytes[] = {-128, 0, 127};
    EXPECT_EQ(makePicture(source(signedBytes, {ElementKind::Signed, 1}, 3, 1, 1, 8), {0}).pixels,
              (std::vector<uint8_t>{0, 128, 255}));
}

TEST(Picture, WideSamplesStretchBetweenThe2ndAnd98thPercentile)
{
    // 0..100 with two outliers: the stretch ignores them.
    std::vector<double> values(101);
    std::iota(values.begin(), values.end(), 0.0);
    values.push_back(-1e9);
    values.push_back(1e9);
    values.push_back(NAN);
    const Stretch s = percentileStretch(values);
    // Sorted, the 103 finite values are -1e9, 0, 1, ..., 100, 1e9: ranks
    // round(0.02 x 102) = 2 and round(0.98 x 102) = 100 hold 1 and 99.
    EXPECT_EQ(s.low, 1.0);
    EXPECT_EQ(s.high, 99.0);
    EXPECT_EQ(stretched(1, s), 0);
    EXPECT_EQ(stretched(99, s), 255);
    EXPECT_EQ(stretched(50, s), 128);  // 49 / 98 of the way
    EXPECT_EQ(stretched(NAN, s), 0);
    EXPECT_EQ(stretched(INFINITY, s), 255);

    // Big-endian 16-bit samples 1000..1099 in a 100 x 1 band.
    std::vector<uint8_t> be(200);
    for (int i = 0; i < 100; ++i) be[2 * i] = static_cast<uint8_t>((1000 + i) >> 8), be[2 * i + 1] = (1000 + i) & 0xFF;
    const Picture p = makePicture(source(be.data(), {ElementKind::Unsigned, 2}, 100, 1, 1, 16, ByteOrder::Big), {0});
    EXPECT_EQ(p.pixels.front(), 0);
    EXPECT_EQ(p.pixels.back(), 255);
    EXPECT_TRUE(std::is_sorted(p.pixels.begin(), p.pixels.end()));
    EXPECT_GT(p.pixels[50], 100);
    EXPECT_LT(p.pixels[50], 156);
}

}  // namespace
}  // namespace velkor_cli
