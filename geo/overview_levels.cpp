// geo/overview_levels.cpp
//
// See overview_levels.h. At most four pixels meet in one mean, so a sum of
// 64-bit integers needs 66 bits: it is kept in (unsigned) __int128; narrower
// samples are summed in the narrowest integer that holds twice four of them.
#include "geo/overview_levels.h"

#include <type_traits>

namespace velkor_embed::geotiff {
namespace {

// __extension__: the 128-bit integers are a compiler extension (g++, clang).
__extension__ typedef __int128 Int128;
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

}  // namespace

Level levelOf(uint32_t width, uint32_t height, uint32_t tile)
{
    return {width, height, (width + tile - 1) / tile, (height + tile - 1) / tile};
}

std::vector<Level> planLevels(uint32_t width, uint32_t height, uint32_t tile, bool cog)
{
    std::vector<Level> levels{levelOf(width, height, tile)};
    if (!cog) return levels;
    while (levels.back().width > tile || levels.back().height > tile) {
        const Level& l = levels.back();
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
