// host/transpose.h
//
// Transposes of a square of T x T elements of W bytes (T = 16 / W, so
// every row of the square is one 16-byte register): row t of the square
// starts at rows[t] + offset, and column j of the result, its T elements one after
// another, goes to column(j) (a callable giving the destination address).
// This is the step that turns row-major block samples into the output's
// column-major runs in the module, and column-major stripes into row-major
// (C or band-sequential) arrays in the embedding layer: both sides use the
// same kernels, published here beside the layout contract. The kernels use
// SSE2 (the x86-64 baseline); other targets get the scalar loop.
//
// Elements are moved as opaque bytes: no element is reordered inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

template <unsigned W>
inline constexpr unsigned kSquareSide = 16 / W;

#if defined(__SSE2__)

namespace transpose_detail {

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 16 x 16 bytes: four rounds of interleaving, each doubling the unit.
template <typename Column>
inline void square1(const uint8_t* const* rows, size_t offset, Column column)
{
    __m128i r[16], a[16];
    for (int i = 0; i < 16; ++i) r[i] = load(rows[i] + offset);
    for (int k = 0; k < 8; ++k) {
        a[2 * k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
        a[2 * k + 1] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
    }
    // b[4m + q]: columns 4q .. 4q + 3 of rows 4m .. 4m + 3.
    for (int m = 0; m < 4; ++m) {
        r[4 * m + 0] = _mm_unpacklo_epi16(a[4 * m], a[4 * m + 2]);
        r[4 * m + 1] = _mm_unpackhi_epi16(a[4 * m], a[4 * m + 2]);
        r[4 * m + 2] = _mm_unpacklo_epi16(a[4 * m + 1], a[4 * m + 3]);
        r[4 * m + 3] = _mm_unpackhi_epi16(a[4 * m + 1], a[4 * m + 3]);
    }
    // a[8h + 2q], a[8h + 2q + 1]: columns (4q, 4q + 1) and (4q + 2, 4q + 3) of rows 8h .. 8h + 7.
    for (int h = 0; h < 2; ++h)
        for (int q = 0; q < 4; ++q) {
            a[8 * h + 2 * q] = _mm_unpacklo_epi32(r[8 * h + q], r[8 * h + 4 + q]);
            a[8 * h + 2 * q + 1] = _mm_unpackhi_epi32(r[8 * h + q], r[8 * h + 4 + q]);
        }
    for (int q = 0; q < 4; ++q) {
        store(column(4 * q + 0), _mm_unpacklo_epi64(a[2 * q], a[8 + 2 * q]));
        store(column(4 * q + 1), _mm_unpackhi_epi64(a[2 * q], a[8 + 2 * q]));
        store(column(4 * q + 2), _mm_unpacklo_epi64(a[2 * q + 1], a[8 + 2 * q + 1]));
        store(column(4 * q + 3), _mm_unpackhi_epi64(a[2 * q + 1], a[8 + 2 * q + 1]));
    }
}

// 8 x 8 two-byte elements.
template <typename Column>
inline void square2(const uint8_t* const* rows, size_t offset, Column column)
{
    __m128i r[8], a[8];
    for (int i = 0; i < 8; ++i) r[i] = load(rows[i] + offset);
    for (int k = 0; k < 4; ++k) {
        a[2 * k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
        a[2 * k + 1] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
    }
    // r[4h + q]: columns (2q, 2q + 1) of rows 4h .. 4h + 3.
    for (int h = 0; h < 2; ++h) {
        r[4 * h + 0] = _mm_unpacklo_epi32(a[4 * h], a[4 * h + 2]);
        r[4 * h + 1] = _mm_unpackhi_epi32(a[4 * h], a[4 * h + 2]);
        r[4 * h + 2] = _mm_unpacklo_epi32(a[4 * h + 1], a[4 * h + 3]);
        r[4 * h + 3] = _mm_unpackhi_epi32(a[4 * h + 1], a[4 * h + 3]);
    }
    for (int q = 0; q < 4; ++q) {
        store(column(2 * q), _mm_unpacklo_epi64(r[q], r[4 + q]));
        store(column(2 * q + 1), _mm_unpackhi_epi64(r[q], r[4 + q]));
    }
}

// 4 x 4 four-byte elements.
template <typename Column>
inline void square4(const uint8_t* const* rows, size_t offset, Column column)
{
    const __m128i r0 = load(rows[0] + offset), r1 = load(rows[1] + offset);
    const __m128i r2 = load(rows[2] + offset), r3 = load(rows[3] + offset);
    const __m128i a0 = _mm_unpacklo_epi32(r0, r1), a1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i a2 = _mm_unpacklo_epi32(r2, r3), a3 = _mm_unpackhi_epi32(r2, r3);
    store(column(0), _mm_unpacklo_epi64(a0, a2));
    store(column(1), _mm_unpackhi_epi64(a0, a2));
    store(column(2), _mm_unpacklo_epi64(a1, a3));
    store(column(3), _mm_unpackhi_epi64(a1, a3));
}

// 2 x 2 eight-byte elements.
template <typename Column>
inline void square8(const uint8_t* const* rows, size_t offset, Column column)
{
    const __m128i r0 = load(rows[0] + offset), r1 = load(rows[1] + offset);
    store(column(0), _mm_unpacklo_epi64(r0, r1));
    store(column(1), _mm_unpackhi_epi64(r0, r1));
}

}  // namespace transpose_detail

template <unsigned W, typename Column>
inline void transposeSquare(const uint8_t* const* rows, size_t offset, Column column)
{
    if constexpr (W == 1) transpose_detail::square1(rows, offset, column);
    else if constexpr (W == 2) transpose_detail::square2(rows, offset, column);
    else if constexpr (W == 4) transpose_detail::square4(rows, offset, column);
    else transpose_detail::square8(rows, offset, column);
}

#else

template <unsigned W, typename Column>
inline void transposeSquare(const uint8_t* const* rows, size_t offset, Column column)
{
    constexpr unsigned T = kSquareSide<W>;
    for (unsigned j = 0; j < T; ++j)
        for (unsigned t = 0; t < T; ++t) std::memcpy(column(j) + t * W, rows[t] + offset + j * W, W);
}

#endif
