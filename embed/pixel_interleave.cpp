// embed/pixel_interleave.cpp
//
// See pixel_interleave.h. Each entry point dispatches on (width, bands) to
// a loop whose shape the compiler knows, inlined into it; the entry points
// are the functions built for two instruction sets.
#include "embed/pixel_interleave.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define VELKOR_SHUFFLE_CLONES __attribute__((target_clones("default", "ssse3")))
#endif
#endif
#ifndef VELKOR_SHUFFLE_CLONES
#define VELKOR_SHUFFLE_CLONES
#endif

namespace velkor_embed {
namespace {

template <typename T, size_t B>
[[gnu::always_inline]] inline void interleaveFixed(uint8_t* to, const uint8_t* const* from, size_t count)
{
    T* __restrict out = reinterpret_cast<T*>(to);
    const T* __restrict in[B];
    for (size_t o = 0; o < B; ++o) in[o] = reinterpret_cast<const T*>(from[o]);
    for (size_t p = 0; p < count; ++p)
        for (size_t o = 0; o < B; ++o) out[p * B + o] = in[o][p];
}

template <typename T, size_t B>
[[gnu::always_inline]] inline void splitFixed(uint8_t* const* to, const uint8_t* from, size_t count)
{
    const T* __restrict in = reinterpret_cast<const T*>(from);
    T* __restrict out[B];
    for (size_t o = 0; o < B; ++o) out[o] = reinterpret_cast<T*>(to[o]);
    for (size_t p = 0; p < count; ++p)
        for (size_t o = 0; o < B; ++o) out[o][p] = in[p * B + o];
}

template <typename T>
[[gnu::always_inline]] inline bool interleaveOf(uint8_t* to, const uint8_t* const* from, size_t bands, size_t count)
{
    switch (bands) {
    case 2: interleaveFixed<T, 2>(to, from, count); return true;
    case 3: interleaveFixed<T, 3>(to, from, count); return true;
    case 4: interleaveFixed<T, 4>(to, from, count); return true;
    default: return false;
    }
}

template <typename T>
[[gnu::always_inline]] inline bool splitOf(uint8_t* const* to, const uint8_t* from, size_t bands, size_t count)
{
    switch (bands) {
    case 2: splitFixed<T, 2>(to, from, count); return true;
    case 3: splitFixed<T, 3>(to, from, count); return true;
    case 4: splitFixed<T, 4>(to, from, count); return true;
    default: return false;
    }
}

// The elements are moved as integers of their width: the same bytes, and
// the loops stay plain loads and stores the compiler can vectorize.
template <typename F>
[[gnu::always_inline]] inline bool byWidth(size_t width, F&& f)
{
    switch (width) {
    case 1: return f(uint8_t{});
    case 2: return f(uint16_t{});
    case 4: return f(uint32_t{});
    case 8: return f(uint64_t{});
    default: return false;
    }
}

bool isEveryBandInOrder(const uint32_t* picks, size_t outputs, size_t bands)
{
    if (outputs != bands) return false;
    for (size_t o = 0; o < outputs; ++o)
        if (picks[o] != o) return false;
    return true;
}

}  // namespace

VELKOR_SHUFFLE_CLONES void interleaveRuns(uint8_t* to, const uint8_t* const* from, size_t bands, size_t count,
                                          size_t width)
{
    if (bands == 1) return static_cast<void>(std::memcpy(to, from[0], count * width));
    if (byWidth(width, [&](auto t) { return interleaveOf<decltype(t)>(to, from, bands, count); })) return;
    for (size_t p = 0; p < count; ++p)
        for (size_t o = 0; o < bands; ++o) std::memcpy(to + (p * bands + o) * width, from[o] + p * width, width);
}

VELKOR_SHUFFLE_CLONES void splitRuns(uint8_t* const* to, const uint8_t* from, size_t bands, const uint32_t* picks,
                                     size_t outputs, size_t count, size_t width)
{
    if (isEveryBandInOrder(picks, outputs, bands)) {
        if (bands == 1) return static_cast<void>(std::memcpy(to[0], from, count * width));
        if (byWidth(width, [&](auto t) { return splitOf<decltype(t)>(to, from, bands, count); })) return;
    }
    for (size_t o = 0; o < outputs; ++o) {
        const uint8_t* in = from + picks[o] * width;
        for (size_t p = 0; p < count; ++p) std::memcpy(to[o] + p * width, in + p * bands * width, width);
    }
}

void pickBands(uint8_t* to, const uint8_t* from, size_t bands, const uint32_t* picks, size_t outputs, size_t count,
               size_t width)
{
    if (isEveryBandInOrder(picks, outputs, bands))
        return static_cast<void>(std::memcpy(to, from, count * bands * width));
    for (size_t p = 0; p < count; ++p)
        for (size_t o = 0; o < outputs; ++o)
            std::memcpy(to + (p * outputs + o) * width, from + (p * bands + picks[o]) * width, width);
}

}  // namespace velkor_embed
