// tests/cli/picture_test.cpp
//
// The picture made for a .png: column-major output to row-major pixels,
// the band choice, and each display rule (1 bit black and white, packed
// widths scaled, 8-bit as is or offset when signed, wider samples and
// floats stretched between the 2nd and 98th percentile), the fixed and
// full-depth stretches, and the conversion on the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "cli/picture.h"
#include "embed/pool.h"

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

TEST(Picture, StretchOptionsReplaceThePercentiles)
{
    // One band of big-endian 16-bit samples, 12 bits deep: 0, 1000, 2000, 4095.
    const uint16_t values[] = {0, 1000, 2000, 4095};
    std::vector<uint8_t> be;
    for (uint16_t v : values) be.push_back(uint8_t(v >> 8)), be.push_back(uint8_t(v));
    const PictureSource u12 = source(be.data(), {ElementKind::Unsigned, 2}, 4, 1, 1, 12, ByteOrder::Big);
    const PictureSource s16 = source(be.data(), {ElementKind::Signed, 2}, 4, 1, 1, 16, ByteOrder::Big);
    const float floats[] = {-1.0f, 0.25f, 0.5f, 2.0f};
    const PictureSource f32 = source(floats, {ElementKind::Float, 4}, 4, 1, 1, 32, ByteOrder::Little);
    const uint8_t bytes[] = {0, 100, 150, 255};
    const PictureSource u8 = source(bytes, {ElementKind::Unsigned, 1}, 4, 1, 1, 8);
    using Rule = PictureOptions::StretchRule;
    const struct {
        const char* name;
        PictureSource s;
        PictureOptions options;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"12-bit, full depth", u12, {Rule::None, {}}, {0, 62, 125, 255}},
        {"12-bit, fixed", u12, {Rule::Fixed, {1000, 2000}}, {0, 0, 255, 255}},
        // Signed 16-bit: -32768..32767 onto 0..255, so 0 is near the middle.
        {"signed 16-bit, full depth", s16, {Rule::None, {}}, {128, 131, 135, 143}},
        {"float, 0..1", f32, {Rule::None, {}}, {0, 64, 128, 255}},
        {"8-bit, fixed", u8, {Rule::Fixed, {100, 200}}, {0, 0, 128, 255}},
        {"8-bit, full depth is as is", u8, {Rule::None, {}}, {0, 100, 150, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makePicture(c.s, {0}, c.options).pixels, c.expected);
    }
}

TEST(Picture, RowsConvertedOnThePoolMatchElementByElement)
{
    // 16-bit and 8-bit sources of 300 rows (several row bands of work) x 5 columns x 3 bands.
    const size_t rows = 300, cols = 5, bands = 3;
    std::vector<uint8_t> wide(rows * cols * bands * 2), narrow(rows * cols * bands);
    for (size_t i = 0; i < narrow.size(); ++i) {
        narrow[i] = static_cast<uint8_t>(i * 37 % 251);
        wide[2 * i] = static_cast<uint8_t>(i % 16), wide[2 * i + 1] = static_cast<uint8_t>(i * 13);
    }
    const PictureOptions fixed{PictureOptions::StretchRule::Fixed, {0, 4095}};
    for (size_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        velkor_embed::setPoolThreads(threads);
        const Picture w = makePicture(
            source(wide.data(), {ElementKind::Unsigned, 2}, rows, cols, bands, 12, ByteOrder::Big), {2, 0, 1}, fixed);
        const Picture n = makePicture(source(narrow.data(), {ElementKind::Unsigned, 1}, rows, cols, bands, 8), {1});
        for (size_t r = 0; r < rows; ++r)
            for (size_t c = 0; c < cols; ++c) {
                EXPECT_EQ(n.pixels[r * cols + c], narrow[r + rows * (c + cols)]);
                const size_t bandOrder[] = {2, 0, 1};
                for (size_t k = 0; k < 3; ++k) {
                    const size_t e = r + rows * (c + cols * bandOrder[k]);
                    const double v = (wide[2 * e] << 8) | wide[2 * e + 1];
                    ASSERT_EQ(w.pixels[(r * cols + c) * 3 + k], stretched(v, fixed.fixed)) << r << "," << c;
                }
            }
    }
    velkor_embed::setPoolThreads(0);
}

}  // namespace
}  // namespace velkor_cli
