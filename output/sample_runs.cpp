// output/sample_runs.cpp
//
// The run movers. Rows of the plan are taken in strips of 64 bytes' worth of
// rows (then of one square's height); each strip's rows are fetched as
// contiguous elements (pointed at in the buffer when the samples already
// lie that way, else gathered or unpacked into scratch rows on the stack),
// and the strip is transposed square by square into the output, so each
// output column receives a whole run at once. Rows left over, and every plan of
// one row (mode R), are written column by column.
#include "output/sample_runs.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "host/transpose.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Columns fetched per strip of rows: a strip is at most 64 x kStripColumns
// bytes whatever the width, small enough to stay in the first-level cache.
constexpr uint32_t kStripColumns = 256;

template <unsigned W>
void storeElement(uint8_t* at, uint64_t value)
{
    if constexpr (W == 1) {
        *at = uint8_t(value);
    } else if constexpr (W == 2) {
        const auto v = uint16_t(value);
        std::memcpy(at, &v, 2);
    } else {
        const auto v = uint32_t(value);
        std::memcpy(at, &v, 4);
    }
}

// One packed sample, a bit at a time: used where an 8-byte load would read
// past the unit.
uint64_t bitsAt(const uint8_t* buffer, uint64_t p, unsigned bits)
{
    uint64_t value = 0;
    for (unsigned k = 0; k < bits; ++k, ++p) value = (value << 1) | ((buffer[p >> 3] >> (7 - (p & 7))) & 1);
    return value;
}

// Samples of 2 to 31 bits (and 1 bit with a step), `step` samples apart:
// one big-endian 8-byte window holds any such sample with its bit offset.
template <unsigned W>
void unpackStrided(uint8_t* dst, const uint8_t* buffer, uint64_t bufferBytes, uint64_t first, uint64_t step,
                   uint32_t count, unsigned bits)
{
    uint64_t p = first * bits;
    const uint64_t stride = step * bits;
    for (uint32_t j = 0; j < count; ++j, p += stride) {
        const uint64_t byte = p >> 3;
        uint64_t value;
        if (byte + 8 <= bufferBytes) {
            uint64_t word;
            std::memcpy(&word, buffer + byte, 8);
            value = (__builtin_bswap64(word) << (p & 7)) >> (64 - bits);
        } else {
            value = bitsAt(buffer, p, bits);
        }
        storeElement<W>(dst + j * W, value);
    }
}

// The bits of a byte, most significant first, as eight 0/1 bytes.
struct BitTable {
    uint64_t expanded[256];
    constexpr BitTable() : expanded()
    {
        for (unsigned b = 0; b < 256; ++b) {
            uint64_t v = 0;
            for (unsigned k = 0; k < 8; ++k) v |= uint64_t((b >> (7 - k)) & 1) << (8 * k);
            expanded[b] = v;
        }
    }
};
constexpr BitTable kBitTable;

// Consecutive 1-bit samples: eight at a time from one (possibly straddled) byte.
void unpackBitRun(uint8_t* dst, const uint8_t* buffer, uint64_t bufferBytes, uint64_t first, uint32_t count)
{
    uint64_t p = first;
    uint32_t j = 0;
    const unsigned shift = p & 7;
    // A group of eight samples needs byte p/8 and, when straddled, the next.
    for (; j + 8 <= count && (p >> 3) + (shift ? 2 : 1) <= bufferBytes; j += 8, p += 8) {
        const uint64_t byte = p >> 3;
        const unsigned bits8 =
            shift ? uint8_t((buffer[byte] << shift) | (buffer[byte + 1] >> (8 - shift))) : buffer[byte];
        std::memcpy(dst + j, &kBitTable.expanded[bits8], 8);
    }
    for (; j < count; ++j, ++p) dst[j] = (buffer[p >> 3] >> (7 - (p & 7))) & 1;
}

// Consecutive 12-bit samples: two from every three bytes once aligned.
void unpack12Run(uint8_t* dst, const uint8_t* buffer, uint64_t bufferBytes, uint64_t first, uint32_t count)
{
    uint32_t j = 0;
    uint64_t p = first * 12;
    if ((p & 7) && count > 0) {  // odd sample: starts mid-byte
        unpackStrided<2>(dst, buffer, bufferBytes, first, 1, 1, 12);
        ++j;
        p += 12;
    }
    const uint8_t* b = buffer + (p >> 3);
    for (; j + 2 <= count; j += 2, b += 3) {
        const uint16_t s0 = uint16_t((b[0] << 4) | (b[1] >> 4));
        const uint16_t s1 = uint16_t(((b[1] & 0x0F) << 8) | b[2]);
        std::memcpy(dst + j * 2, &s0, 2);
        std::memcpy(dst + j * 2 + 2, &s1, 2);
    }
    if (j < count) unpackStrided<2>(dst + j * 2, buffer, bufferBytes, first + j, 1, count - j, 12);
}

template <unsigned W, unsigned Step>
void gatherFixed(uint8_t* dst, const uint8_t* src, uint32_t count)
{
    for (uint32_t j = 0; j < count; ++j) std::memcpy(dst + j * W, src + size_t(j) * Step * W, W);
}

// Hands out contiguous W-byte elements of wanted row i, columns j0 on.
struct WholeByteRows {
    const uint8_t* buffer;
    uint64_t bufferBytes;
    template <unsigned W>
    const uint8_t* row(const RunPlan& p, uint32_t i, uint32_t j0, uint32_t count, uint8_t* scratch, unsigned) const
    {
        const uint64_t first = p.firstSample + i * p.rowStep + j0 * p.columnStep;
        const uint8_t* src = buffer + first * W;
        switch (p.columnStep) {
        case 1: return src;
        // The band counts of mode P at whole-image reads: steps the compiler can unroll.
        case 2: gatherFixed<W, 2>(scratch, src, count); break;
        case 3: gatherFixed<W, 3>(scratch, src, count); break;
        case 4: gatherFixed<W, 4>(scratch, src, count); break;
        default: {
            const uint64_t step = p.columnStep * W;
            for (uint32_t j = 0; j < count; ++j) std::memcpy(scratch + j * W, src + j * step, W);
        }
        }
        return scratch;
    }
};

struct PackedRows {
    const uint8_t* buffer;
    uint64_t bufferBytes;
    template <unsigned W>
    const uint8_t* row(const RunPlan& p, uint32_t i, uint32_t j0, uint32_t count, uint8_t* scratch, unsigned bits) const
    {
        const uint64_t first = p.firstSample + i * p.rowStep + j0 * p.columnStep;
        if (p.columnStep == 1 && bits == 1) unpackBitRun(scratch, buffer, bufferBytes, first, count);
        else if (p.columnStep == 1 && bits == 12) unpack12Run(scratch, buffer, bufferBytes, first, count);
        else unpackStrided<W>(scratch, buffer, bufferBytes, first, p.columnStep, count, bits);
        return scratch;
    }
};

// Output columns of a large output are far apart (every one in the same
// cache sets when the row count is a power of two) and each is written
// once: such runs go around the cache, which also spares reading each line
// before it is overwritten. Small outputs are written through the cache.
constexpr uint64_t kStreamColumnBytes = 4096;

bool streamable(const RunPlan& p, unsigned width) { return p.columnStride * width >= kStreamColumnBytes; }

void writeRun64(uint8_t* dst, const uint8_t* src, bool stream)
{
#if defined(__SSE2__)
    if (stream && (reinterpret_cast<uintptr_t>(dst) & 15) == 0) {
        for (int k = 0; k < 4; ++k)
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16 * k),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(src + 16 * k)));
        return;
    }
#endif
    (void)stream;
    std::memcpy(dst, src, 64);
}

// Output element offsets (from the plan's first element) of `count`
// columns from j0 on. With an interleave of k the plan's columns are its
// pixels' samples, k to a pixel: column v is band v mod k of pixel v / k.
void columnOffsets(uint64_t* offsets, const RunPlan& p, uint32_t j0, uint32_t count)
{
    if (p.interleave <= 1) {
        for (uint32_t c = 0; c < count; ++c) offsets[c] = (uint64_t(j0) + c) * p.columnStride;
        return;
    }
    uint64_t pixel = j0 / p.interleave, band = j0 % p.interleave;
    for (uint32_t c = 0; c < count; ++c) {
        offsets[c] = pixel * p.columnStride + band * p.bandStride;
        if (++band == p.interleave) band = 0, ++pixel;
    }
}

// Rows `Count` at a time (a multiple of the square's side), square column
// by square column, so each output column gets Count x W contiguous bytes
// at once.
template <unsigned W, uint32_t Count, typename Rows>
void moveStrip(uint8_t* out, const Rows& source, const RunPlan& p, uint32_t columns, uint32_t i, unsigned bits,
               uint8_t (*scratch)[kStripColumns * W])
{
    constexpr uint32_t T = kSquareSide<W>;
    const uint8_t* rows[Count];
    uint64_t offsets[kStripColumns];
    for (uint32_t j0 = 0; j0 < columns; j0 += kStripColumns) {
        const uint32_t n = std::min(kStripColumns, columns - j0);
        for (uint32_t t = 0; t < Count; ++t) rows[t] = source.template row<W>(p, i + t, j0, n, scratch[t], bits);
        columnOffsets(offsets, p, j0, n);
        uint8_t* dst = out + (p.firstElement + i) * W;
        uint32_t j = 0;
        if constexpr (Count * W == 64) {
            // Each square column's runs are assembled in a staging square first,
            // then written out a whole 64-byte run per column.
            alignas(64) uint8_t stage[T][64];
            const bool stream = streamable(p, W);
            for (; j + T <= n; j += T) {
                for (uint32_t q = 0; q < Count; q += T)
                    transposeSquare<W>(rows + q, size_t(j) * W, [&](unsigned c) { return stage[c] + q * W; });
                for (uint32_t c = 0; c < T; ++c) writeRun64(dst + offsets[j + c] * W, stage[c], stream);
            }
        } else {
            for (; j + T <= n; j += T)
                for (uint32_t q = 0; q < Count; q += T)
                    transposeSquare<W>(rows + q, size_t(j) * W,
                                       [&](unsigned c) { return dst + (offsets[j + c] + q) * W; });
        }
        for (; j < n; ++j)
            for (uint32_t t = 0; t < Count; ++t) std::memcpy(dst + (offsets[j] + t) * W, rows[t] + j * W, W);
    }
}

template <unsigned W, typename Rows>
void moveRuns(void* elements, const Rows& source, const RunPlan& plan, unsigned bits)
{
    constexpr uint32_t T = kSquareSide<W>;
    constexpr bool wholeBytes = std::is_same_v<Rows, WholeByteRows>;
    RunPlan p = plan;
    uint32_t columns = p.columns;
    if (p.interleave > 1) {
        if (wholeBytes && p.columnStep == p.interleave && p.rows >= T) {
            // Interleaved samples that lie one after another: the pixel
            // rows are transposed as they are, each sample column sent to
            // its band.
            p.columnStep = 1;
            columns = p.columns * p.interleave;
        } else {
            // One band at a time, each a plan of its own.
            RunPlan band = plan;
            band.interleave = 1;
            for (uint32_t k = 0; k < plan.interleave; ++k) {
                band.firstSample = plan.firstSample + k;
                band.firstElement = plan.firstElement + k * plan.bandStride;
                moveRuns<W>(elements, source, band, bits);
            }
            return;
        }
    }
    // 64 bytes of every output column per strip of rows: whole cache lines
    // are written together, which a column stride of a power of two (every
    // column in the same cache set) would otherwise keep evicting.
    constexpr uint32_t Line = 4 * T;
    auto* out = static_cast<uint8_t*>(elements);
    alignas(16) uint8_t scratch[Line][kStripColumns * W];

    uint32_t i = 0;
    for (; p.rows >= Line && i <= p.rows - Line; i += Line)
        moveStrip<W, Line>(out, source, p, columns, i, bits, scratch);
    for (; p.rows >= T && i <= p.rows - T; i += T) moveStrip<W, T>(out, source, p, columns, i, bits, scratch);
#if defined(__SSE2__)
    _mm_sfence();  // streamed runs are visible before the mover returns
#endif
    uint64_t offsets[kStripColumns];
    for (; i < p.rows; ++i) {
        for (uint32_t j0 = 0; j0 < columns; j0 += kStripColumns) {
            const uint32_t n = std::min(kStripColumns, columns - j0);
            const uint8_t* row = source.template row<W>(p, i, j0, n, scratch[0], bits);
            columnOffsets(offsets, p, j0, n);
            uint8_t* dst = out + (p.firstElement + i) * W;
            for (uint32_t j = 0; j < n; ++j) std::memcpy(dst + offsets[j] * W, row + j * W, W);
        }
    }
}

template <unsigned W>
void moveWholeBytes(void* elements, const uint8_t* buffer, uint64_t bufferBytes, const RunPlan& plan, unsigned bits)
{
    moveRuns<W>(elements, WholeByteRows{buffer, bufferBytes}, plan, bits);
}

template <unsigned W>
void movePacked(void* elements, const uint8_t* buffer, uint64_t bufferBytes, const RunPlan& plan, unsigned bits)
{
    moveRuns<W>(elements, PackedRows{buffer, bufferBytes}, plan, bits);
}

}  // namespace

RunMover chooseRunMover(unsigned bitsPerSample)
{
    switch (bitsPerSample) {
    case 8: return moveWholeBytes<1>;
    case 16: return moveWholeBytes<2>;
    case 32: return moveWholeBytes<4>;
    case 64: return moveWholeBytes<8>;
    default: break;
    }
    if (bitsPerSample >= 1 && bitsPerSample <= 7) return movePacked<1>;
    if (bitsPerSample >= 9 && bitsPerSample <= 15) return movePacked<2>;
    if (bitsPerSample >= 17 && bitsPerSample <= 31) return movePacked<4>;
    return nullptr;
}
