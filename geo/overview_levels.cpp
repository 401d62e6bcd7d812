// geo/overview_levels.cpp
//
// See overview_levels.h. At most four pixels meet in one mean, so a sum of
// 64-bit integers needs 66 bits: it is kept in (unsigned) __int128; narrower
// samples are summed in the narrowest integer that holds twice four of them.
#include "geo/overview_levels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace velkor_embed::geotiff {
namespace {

// __extension__: the 128-bit integers are a compiler extension (g++, clang).
__extension__ typedef __int128 Int128;
// The signed type serves signed samples and the unsigned one the rest, so a sum of uint64_t values
// is never read as negative.
__extension__ typedef unsigned __int128 UInt128;

// floor(sum / n + 1/2) in exact integers: floor((2 sum + n) / 2n), n being
// 1, 2 or 4, so the division is a shift (arithmetic for a signed sum: a
// floor toward -infinity, as the formula asks).
template <typename T, typename Wide>
T roundedMean(Wide sum, int n)
{
    const int shift = n == 1 ? 1 : n == 2 ? 2 : 3;
    return static_cast<T>((2 * sum + n) >> shift);
}

// A sum of four samples and its doubling: 32 bits hold it for 8- and
// 16-bit samples, 64 bits for 32-bit ones, 128 bits for 64-bit ones.
template <typename T>
using SumOf = std::conditional_t<
    std::is_floating_point_v<T>, double,
    std::conditional_t<(sizeof(T) <= 2), std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>,
                       std::conditional_t<(sizeof(T) == 4), std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>,
                                          std::conditional_t<std::is_signed_v<T>, Int128, UInt128>>>>;

template <typename T>
void reduceAs(const PixelWindow& v, uint32_t bands, bool average, uint8_t* out, size_t outStride)
{
    using Wide = SumOf<T>;
    const uint32_t outCols = (v.cols + 1) / 2, outRows = (v.rows + 1) / 2;
    auto in = [&](size_t y, size_t x, size_t b) {
        return reinterpret_cast<const T*>(v.data + y * v.rowStride)[x * bands + b];
    };
    for (uint32_t y = 0; y < outRows; ++y) {
        T* o = reinterpret_cast<T*>(out + y * outStride);
        const size_t y0 = 2 * size_t(y);
        const size_t ny = y0 + 1 < v.rows ? 2 : 1;
        for (uint32_t x = 0; x < outCols; ++x) {
            const size_t x0 = 2 * size_t(x);
            const size_t nx = x0 + 1 < v.cols ? 2 : 1;
            for (uint32_t b = 0; b < bands; ++b) {
                T& dst = o[size_t(x) * bands + b];
                if (!average) {
                    dst = in(y0, x0, b);
                    continue;
                }
                Wide sum = 0;
                for (size_t dy = 0; dy < ny; ++dy)
                    for (size_t dx = 0; dx < nx; ++dx) sum += static_cast<Wide>(in(y0 + dy, x0 + dx, b));
                const int n = static_cast<int>(ny * nx);
                if constexpr (std::is_floating_point_v<T>) dst = static_cast<T>(sum / n);
                else dst = roundedMean<T>(sum, n);
            }
        }
    }
}

// ---- cubic ----

constexpr int kCubicWeights[8] = {-3, -9, 29, 111, 111, 29, -9, -3};  // in 256ths, summing to 256

// The taps of output position `o` along an axis of `length` source
// positions whose window starts at `first` and holds `held` of them: the
// window index of each (clamped into it where the level ends, its weight
// then 0) and the sum of the weights kept.
struct Taps {
    uint32_t index[8];
    int weight[8];
    int sum = 0;
};

Taps tapsOf(uint32_t o, uint32_t length, uint32_t first, uint32_t held)
{
    Taps t;
    for (int k = 0; k < 8; ++k) {
        const int64_t at = int64_t(2) * o - 3 + k;
        const bool inside = at >= 0 && at < int64_t(length);
        t.weight[k] = inside ? kCubicWeights[k] : 0;
        t.sum += t.weight[k];
        const int64_t local = std::clamp<int64_t>(at - int64_t(first), 0, int64_t(held) - 1);
        t.index[k] = static_cast<uint32_t>(local);
    }
    return t;
}

// The sums of the cubic filter, a column's (eight samples weighted by at
// most 111, 280 in all on the positive side) and a row's of those. Integers
// exactly: 32 bits hold both for 8-bit samples, 32 and 64 for 16-bit ones,
// 64 for 32-bit ones, 128 for 64-bit ones. Floats in double for float
// samples, long double for double ones (its range holds the sums of values
// near a double's largest, which a double's own would overflow).
template <typename T>
using FloatSum = std::conditional_t<(sizeof(T) == 8), long double, double>;
template <typename T>
using ColumnSum = std::conditional_t<
    std::is_floating_point_v<T>, FloatSum<T>,
    std::conditional_t<(sizeof(T) <= 2), int32_t, std::conditional_t<(sizeof(T) == 4), int64_t, Int128>>>;
template <typename T>
using RowSum = std::conditional_t<
    std::is_floating_point_v<T>, FloatSum<T>,
    std::conditional_t<(sizeof(T) == 1), int32_t, std::conditional_t<(sizeof(T) <= 4), int64_t, Int128>>>;

// Each output row's column sums, then each pixel's row sum, divided by the
// weights kept (65536 but at the level's edges); integers rounded half up
// (inside the level a fixed symmetric sum and a shift) and held to T's
// range.
template <typename T>
void cubicAs(const PixelWindow& v, const WindowInLevel& at, uint32_t outRow, uint32_t outRows, uint32_t outCol,
             uint32_t outCols, uint32_t bands, uint8_t* out, size_t outStride)
{
    using Column = ColumnSum<T>;
    using Sum = RowSum<T>;
    const Sum lo = Sum(std::numeric_limits<T>::lowest()), hi = Sum(std::numeric_limits<T>::max());
    const size_t across = size_t(v.cols) * bands;
    std::vector<Column> column(across);
    std::vector<Taps> colTaps(outCols);
    for (uint32_t x = 0; x < outCols; ++x) colTaps[x] = tapsOf(outCol + x, at.levelCols, at.col, v.cols);
    for (uint32_t y = 0; y < outRows; ++y) {
        const Taps r = tapsOf(outRow + y, at.levelRows, at.row, v.rows);
        const T* rows[8];
        for (int k = 0; k < 8; ++k) rows[k] = reinterpret_cast<const T*>(v.data + size_t(r.index[k]) * v.rowStride);
        for (size_t j = 0; j < across; ++j) {
            Column sum = 0;
            for (int k = 0; k < 8; ++k) sum += Column(r.weight[k]) * Column(rows[k][j]);
            column[j] = sum;
        }
        T* o = reinterpret_cast<T*>(out + size_t(y) * outStride);
        for (uint32_t x = 0; x < outCols; ++x) {
            const Taps& c = colTaps[x];
            if constexpr (!std::is_floating_point_v<T>) {
                if (r.sum == 256 && c.sum == 256) {
                    // Inside the level: eight columns in a row, the symmetric weights, a divisor of 65536.
                    const Column* q = column.data() + size_t(c.index[0]) * bands;
                    const size_t B = bands;
                    for (size_t b = 0; b < B; ++b) {
                        const Sum sum = Sum(111) * (q[3 * B + b] + Sum(q[4 * B + b])) +
                                        Sum(29) * (q[2 * B + b] + Sum(q[5 * B + b])) -
                                        Sum(9) * (q[B + b] + Sum(q[6 * B + b])) - Sum(3) * (q[b] + Sum(q[7 * B + b]));
                        o[size_t(x) * bands + b] = static_cast<T>(std::clamp<Sum>((sum + 32768) >> 16, lo, hi));
                    }
                    continue;
                }
            }
            const Sum divisor = Sum(r.sum) * c.sum;
            for (uint32_t b = 0; b < bands; ++b) {
                Sum sum = 0;
                for (int k = 0; k < 8; ++k) sum += Sum(c.weight[k]) * column[size_t(c.index[k]) * bands + b];
                if constexpr (std::is_floating_point_v<T>) {
                    o[size_t(x) * bands + b] = static_cast<T>(sum / divisor);
                } else {
                    // floor(sum / divisor + 1/2), a floor toward -infinity.
                    const Sum n = 2 * sum + divisor, d = 2 * divisor;
                    const Sum q = n / d - ((n % d != 0) && (n < 0));
                    o[size_t(x) * bands + b] = static_cast<T>(std::clamp<Sum>(q, lo, hi));
                }
            }
        }
    }
}

}  // namespace

void reduceWindowCubic(const PixelWindow& v, const WindowInLevel& at, uint32_t outRow, uint32_t outRows,
                       uint32_t outCol, uint32_t outCols, uint32_t bands, const SampleFormat& f, uint8_t* out,
                       size_t outStride)
{
    const bool isFloat = f.kind == ElementKind::Float, isSigned = f.kind == ElementKind::Signed;
    if (f.complex) {  // the real and imaginary parts filtered apart, as two float samples
        if (f.bytes == 8) cubicAs<float>(v, at, outRow, outRows, outCol, outCols, 2 * bands, out, outStride);
        else cubicAs<double>(v, at, outRow, outRows, outCol, outCols, 2 * bands, out, outStride);
        return;
    }
    switch (f.bytes) {
    case 1:
        if (isSigned) cubicAs<int8_t>(v, at, outRow, outRows, outCol, outCols, bands, out, outStride);
        else cubicAs<uint8_t>(v, at, outRow, outRows, outCol, outCols, bands, out, outStride);
        break;
    case 2:
        if (isSigned) cubicAs<int16_t>(v, at, outRow, outRows, outCol, outCols, bands, out, outStride);
        else cubicAs<uint16_t>(v, at, outRow, outRows, outCol, outCols, bands, out, outStride);
        break;
    case 4:
        if (isFloat) cubicAs<float>(v, at, outRow, outRows, outCol, outCols, bands, out, outStride);
        else if (isSigned) cubicAs<int32_t>(v, at, outRow, outRows, outCol, outCols, bands, out, outStride);
        else cubicAs<uint32_t>(v, at, outRow, outRows, outCol, outCols, bands, out, outStride);
        break;
    default:
        if (isFloat) cubicAs<double>(v, at, outRow, outRows, outCol, outCols, bands, out, outStride);
        else if (isSigned) cubicAs<int64_t>(v, at, outRow, outRows, outCol, outCols, bands, out, outStride);
        else cubicAs<uint64_t>(v, at, outRow, outRows, outCol, outCols, bands, out, outStride);
        break;
    }
}

Level levelOf(uint32_t width, uint32_t height, uint32_t tile)
{
    // Tile counts round up, so 513 pixels in tiles of 256 take 3. A tile size of zero would divide
    // by zero here.
    return {width, height, (width + tile - 1) / tile, (height + tile - 1) / tile};
}

std::vector<Level> planLevels(uint32_t width, uint32_t height, uint32_t tile, bool cog)
{
    std::vector<Level> levels{levelOf(width, height, tile)};
    if (!cog) return levels;
    // Both sides must fit before the halving stops: 1000 x 600 with tiles of 256 gives 500 x 300,
    // then 250 x 150. A side already at 1 stays 1, since (1 + 1) / 2 = 1.
    while (levels.back().width > tile || levels.back().height > tile) {
        const Level& l = levels.back();
        // The new level is computed before push_back can move the storage that l refers to.
        levels.push_back(levelOf((l.width + 1) / 2, (l.height + 1) / 2, tile));
    }
    return levels;
}

void reduceWindow(const PixelWindow& v, uint32_t bands, const SampleFormat& f, bool average, uint8_t* out,
                  size_t outStride)
{
    const bool isFloat = f.kind == ElementKind::Float, isSigned = f.kind == ElementKind::Signed;
    if (f.complex) {  // the real and imaginary parts averaged apart, as two float samples
        if (f.bytes == 8) reduceAs<float>(v, 2 * bands, average, out, outStride);
        else reduceAs<double>(v, 2 * bands, average, out, outStride);
        return;
    }
    switch (f.bytes) {
    case 1:
        if (isSigned) reduceAs<int8_t>(v, bands, average, out, outStride);
        else reduceAs<uint8_t>(v, bands, average, out, outStride);
        break;
    case 2:
        if (isSigned) reduceAs<int16_t>(v, bands, average, out, outStride);
        else reduceAs<uint16_t>(v, bands, average, out, outStride);
        break;
    case 4:
        if (isFloat) reduceAs<float>(v, bands, average, out, outStride);
        else if (isSigned) reduceAs<int32_t>(v, bands, average, out, outStride);
        else reduceAs<uint32_t>(v, bands, average, out, outStride);
        break;
    default:
        if (isFloat) reduceAs<double>(v, bands, average, out, outStride);
        else if (isSigned) reduceAs<int64_t>(v, bands, average, out, outStride);
        else reduceAs<uint64_t>(v, bands, average, out, outStride);
        break;
    }
}

}  // namespace velkor_embed::geotiff
