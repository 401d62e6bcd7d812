// tests/geo/overview_levels_test.cpp
//
// The level plan against sizes worked out by hand, and the 2 x 2 reduction
// of every sample type: nearest takes the top-left pixel, average the mean
// of the pixels present rounded half up, exactly at the ends of every
// integer range (where a sum in double loses the low bits of 64-bit values
// and overflows their conversion back).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "geo/overview_levels.h"

namespace velkor_embed::geotiff {
namespace {

TEST(LevelPlan, HalvesRoundingUpUntilOneTileHoldsALevel)
{
    struct Case {
        const char* story;
        uint32_t width, height, tile;
        bool cog;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;  // width, height per level
    };
    const Case cases[] = {
        {"plain: the chip only", 100, 70, 16, false, {{100, 70}}},
        {"100 x 70 at 16", 100, 70, 16, true, {{100, 70}, {50, 35}, {25, 18}, {13, 9}}},
        {"exactly one tile", 512, 512, 512, true, {{512, 512}}},
        {"one pixel past a tile", 513, 1, 512, true, {{513, 1}, {257, 1}}},
        {"a tall strip", 1, 70, 16, true, {{1, 70}, {1, 35}, {1, 18}, {1, 9}}},
    };
    for (const Case& c : cases) {
        const std::vector<Level> levels = planLevels(c.width, c.height, c.tile, c.cog);
        ASSERT_EQ(levels.size(), c.sizes.size()) << c.story;
        for (size_t k = 0; k < levels.size(); ++k) {
            EXPECT_EQ(levels[k].width, c.sizes[k].first) << c.story << " level " << k;
            EXPECT_EQ(levels[k].height, c.sizes[k].second) << c.story << " level " << k;
            EXPECT_EQ(levels[k].tilesAcross, (c.sizes[k].first + c.tile - 1) / c.tile) << c.story;
            EXPECT_EQ(levels[k].tilesDown, (c.sizes[k].second + c.tile - 1) / c.tile) << c.story;
        }
    }
}

template <typename T>
SampleFormat formatOf()
{
    const ElementKind kind = std::is_floating_point_v<T> ? ElementKind::Float
                             : std::is_signed_v<T>       ? ElementKind::Signed
                                                         : ElementKind::Unsigned;
    return formatFor({kind, sizeof(T)}, static_cast<uint16_t>(8 * sizeof(T)));
}

// One band: `values` row by row (rows x cols) reduced.
template <typename T>
std::vector<T> reduced(const std::vector<T>& values, uint32_t rows, uint32_t cols, bool average)
{
    const PixelWindow v{reinterpret_cast<const uint8_t*>(values.data()), cols * sizeof(T), rows, cols};
    std::vector<T> out(size_t((rows + 1) / 2) * ((cols + 1) / 2));
    reduceWindow(v, 1, formatOf<T>(), average, reinterpret_cast<uint8_t*>(out.data()), ((cols + 1) / 2) * sizeof(T));
    return out;
}

template <typename T>
void checkExtremes()
{
    using L = std::numeric_limits<T>;
    const T hi = L::max(), lo = L::lowest();
    SCOPED_TRACE(testing::Message() << sizeof(T) << "-byte " << (std::is_signed_v<T> ? "signed" : "unsigned"));
    // A constant image averages to itself, at both ends of the range.
    for (T c : {hi, lo, T(hi - 1)}) EXPECT_EQ(reduced<T>(std::vector<T>(4, c), 2, 2, true), std::vector<T>{c});
    // hi and hi - 1 twice: the mean is hi - 1/2, rounded up to hi.
    EXPECT_EQ(reduced<T>({hi, T(hi - 1), T(hi - 1), hi}, 2, 2, true), std::vector<T>{hi});
    // Three of hi and one of lo, N bits: unsigned, 3 (2^N - 1) / 4 = 3 * 2^(N-2) - 3/4, rounded to
    // 3 * 2^(N-2) - 1; signed, (2^N - 3) / 4 = 2^(N-2) - 3/4, rounded to 2^(N-2) - 1 (hi / 2).
    const T expected = std::is_signed_v<T> ? T(hi / 2) : T(hi - hi / 4 - 1);
    EXPECT_EQ(reduced<T>({hi, hi, hi, lo}, 2, 2, true), std::vector<T>{expected});
    // Nearest is the top-left pixel, whatever the others.
    EXPECT_EQ(reduced<T>({lo, hi, hi, hi}, 2, 2, false), std::vector<T>{lo});
}

TEST(Reduction, AverageIsExactAtTheEndsOfEveryIntegerWidth)
{
    checkExtremes<uint8_t>();
    checkExtremes<int8_t>();
    checkExtremes<uint16_t>();
    checkExtremes<int16_t>();
    checkExtremes<uint32_t>();
    checkExtremes<int32_t>();
    checkExtremes<uint64_t>();
    checkExtremes<int64_t>();
}

TEST(Reduction, SixtyFourBitValuesKeepTheirLowBits)
{
    const uint64_t big = (uint64_t(1) << 60) + 1;  // not a double
    EXPECT_EQ(reduced<uint64_t>(std::vector<uint64_t>(4, big), 2, 2, true), std::vector<uint64_t>{big});
    EXPECT_EQ(reduced<uint64_t>({big, big + 2, big, big + 2}, 2, 2, true), std::vector<uint64_t>{big + 1});
    const int64_t neg = -(int64_t(1) << 60) - 1;
    EXPECT_EQ(reduced<int64_t>(std::vector<int64_t>(4, neg), 2, 2, true), std::vector<int64_t>{neg});
    EXPECT_EQ(reduced<int64_t>({INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN}, 2, 2, true), std::vector<int64_t>{0})
        << "(2 max + 2 min) / 4 = -1/2, rounded up to 0";
}

TEST(Reduction, RoundsHalfUpForNegativeMeans)
{
    struct Case {
        std::vector<int16_t> values;  // 2 x 2
        int16_t mean;
    };
    const Case cases[] = {
        {{-1, -2, -1, -2}, -1},  // -1.5 up to -1
        {{-3, -2, -3, -3}, -3},  // -2.75
        {{-1, 0, 0, 0}, 0},      // -0.25
        {{-2, -2, -2, 0}, -1},   // -1.5 up to -1
        {{1, 2, 1, 2}, 2},       // 1.5 up to 2
    };
    for (const Case& c : cases) EXPECT_EQ(reduced<int16_t>(c.values, 2, 2, true)[0], c.mean);
}

TEST(Reduction, OddEdgesAverageThePixelsPresentAndFloatsStayFloats)
{
    // 3 x 3: the last column averages two pixels, the last row two, the corner one.
    const std::vector<uint8_t> v = {10, 20, 31,  //
                                    30, 40, 50,  //
                                    7,  8,  9};
    EXPECT_EQ(reduced<uint8_t>(v, 3, 3, true), (std::vector<uint8_t>{25, 41, 8, 9}));  // 25, 40.5, 7.5, 9
    EXPECT_EQ(reduced<uint8_t>(v, 3, 3, false), (std::vector<uint8_t>{10, 31, 7, 9}));
    const std::vector<float> f = {0.5f, 0.25f, 1.0f, 2.0f};
    EXPECT_EQ(reduced<float>(f, 2, 2, true), std::vector<float>{0.9375f});
    const std::vector<double> d = {1e300, 1e300, 1e300, 1e300};
    EXPECT_EQ(reduced<double>(d, 2, 2, true), std::vector<double>{1e300});
}

TEST(Reduction, BandsOfAPixelStayApart)
{
    // 2 x 2 pixels of 3 bands, uint16.
    const std::vector<uint16_t> v = {1, 100, 65535, 3, 200, 65535,  //
                                     5, 300, 65534, 7, 400, 65534};
    const PixelWindow w{reinterpret_cast<const uint8_t*>(v.data()), 6 * sizeof(uint16_t), 2, 2};
    std::vector<uint16_t> out(3);
    reduceWindow(w, 3, formatOf<uint16_t>(), true, reinterpret_cast<uint8_t*>(out.data()), 3 * sizeof(uint16_t));
    EXPECT_EQ(out, (std::vector<uint16_t>{4, 250, 65535}));  // 4, 250, 65534.5 up
}

// One band of a whole level (rows x cols, row by row) reduced by the cubic filter.
template <typename T>
std::vector<T> cubic(const std::vector<T>& values, uint32_t rows, uint32_t cols)
{
    const PixelWindow v{reinterpret_cast<const uint8_t*>(values.data()), cols * sizeof(T), rows, cols};
    const uint32_t outRows = (rows + 1) / 2, outCols = (cols + 1) / 2;
    std::vector<T> out(size_t(outRows) * outCols);
    reduceWindowCubic(v, {0, 0, rows, cols}, 0, outRows, 0, outCols, 1, formatOf<T>(),
                      reinterpret_cast<uint8_t*>(out.data()), outCols * sizeof(T));
    return out;
}

template <typename T>
void expectConstantsStay()
{
    for (const T c : {std::numeric_limits<T>::lowest(), T(1), std::numeric_limits<T>::max()}) {
        const std::vector<T> out = cubic<T>(std::vector<T>(11 * 13, c), 11, 13);
        for (const T o : out) ASSERT_EQ(o, c) << sizeof(T) << "-byte " << double(c);
    }
}

TEST(CubicReduction, AConstantStaysItselfToTheEdgesAndAtTheEndsOfEveryRange)
{
    // The weights cut by the edges are renormalized: an edge pixel of a
    // constant is the constant, not a fraction of it; the ends of every
    // range come back whole (the double path holds them to the range).
    expectConstantsStay<uint8_t>();
    expectConstantsStay<int8_t>();
    expectConstantsStay<uint16_t>();
    expectConstantsStay<int16_t>();
    expectConstantsStay<int32_t>();
    expectConstantsStay<uint32_t>();
    expectConstantsStay<int64_t>();
    expectConstantsStay<uint64_t>();
    expectConstantsStay<float>();
    expectConstantsStay<double>();
}

TEST(CubicReduction, ARampKeepsItsLineInsideAndAStepIsHeldToTheRange)
{
    // The filter is symmetric and sums to one, so inside the level a ramp
    // v = x gives each output its centre, 2 o + 1/2, exactly (the weights
    // are 256ths).
    const uint32_t cols = 32;
    std::vector<double> ramp(4 * cols);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < cols; ++x) ramp[y * cols + x] = x;
    const std::vector<double> r = cubic<double>(ramp, 4, cols);
    for (uint32_t o = 2; o + 2 < cols / 2; ++o) EXPECT_EQ(r[o], 2.0 * o + 0.5) << "column " << o;
    // A step from 0 to the top rings past both ends; the ringing is cut off at the range, not wrapped round.
    std::vector<uint8_t> step(8 * 16, 0);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 8; x < 16; ++x) step[y * 16 + x] = 255;
    const std::vector<uint8_t> s = cubic<uint8_t>(step, 8, 16);
    for (uint32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(s[y * 8 + 0], 0);
        EXPECT_EQ(s[y * 8 + 2], 0) << "the undershoot before the step is held at 0";
        EXPECT_EQ(s[y * 8 + 5], 255) << "the overshoot after it is held at 255";
        EXPECT_EQ(s[y * 8 + 7], 255);
        for (uint32_t x = 1; x < 8; ++x) EXPECT_LE(s[y * 8 + x - 1], s[y * 8 + x]) << "row " << y;
    }
}

}  // namespace
}  // namespace velkor_embed::geotiff
