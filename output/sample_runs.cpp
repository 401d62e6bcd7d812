// output/sample_runs.cpp
//
// The run movers. Rows of the plan are taken in bands of 64 bytes' worth of
// rows (then of one tile's height); each band's rows are fetched as
// contiguous elements (pointed at in the buffer when the samples already
// lie that way, else gathered or unpacked into scratch rows on the stack),
// and the band is transposed tile by tile into the output, so each output
// column receives a whole run at once. Rows left over, and every plan of
// one row (mode R), are written column by column.
#include "output/sample_runs.h"

#include <algorithm>
#include <cstring>

#include "output/transpose.h"

namespace {

// Columns fetched per band of rows: a band is at most 64 x kStripColumns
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
        const unsigned bits8 = shift ? uint8_t((buffer[byte] << shift) | (buffer[byte + 1] >> (8 - shift))) : buffer[byte];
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
    const uint8_t* row(const RunPlan& p, uint32_t i, uint32_t j0, uint32_t count, uint8_t* scratch,
                       unsigned bits) const
    {
        const uint64_t first = p.firstSample + i * p.rowStep + j0 * p.columnStep;
        if (p.columnStep == 1 && bits == 1) unpackBitRun(scratch, buffer, bufferBytes, first, count);
        else if (p.columnStep == 1 && bits == 12) unpack12Run(scratch, buffer, bufferBytes, first, count);
        else unpackStrided<W>(scratch, buffer, bufferBytes, first, p.columnStep, count, bits);
        return scratch;
    }
};

// Rows `count` at a time (a multiple of the tile side), tile column by tile
// column, so each output column gets count x W contiguous bytes at once.
template <unsigned W, uint32_t Count, typename Rows>
void moveBand(uint8_t* out, const Rows& source, const RunPlan& p, uint32_t i, unsigned bits,
              uint8_t (*scratch)[kStripColumns * W])
{
    constexpr uint32_t T = kTileSide<W>;
    const size_t columnBytes = p.columnStride * W;
    const uint8_t* rows[Count];
    for (uint32_t j0 = 0; j0 < p.columns; j0 += kStripColumns) {
        const uint32_t n = std::min(kStripColumns, p.columns - j0);
        for (uint32_t t = 0; t < Count; ++t) rows[t] = source.template row<W>(p, i + t, j0, n, scratch[t], bits);
        uint8_t* dst = out + (p.firstElement + i + uint64_t(j0) * p.columnStride) * W;
        uint32_t j = 0;
        for (; j + T <= n; j += T)
            for (uint32_t q = 0; q < Count; q += T)
                transposeTile<W>(rows + q, size_t(j) * W, dst + j * columnBytes + q * W, columnBytes);
        for (; j < n; ++j)
            for (uint32_t t = 0; t < Count; ++t) std::memcpy(dst + j * columnBytes + t * W, rows[t] + j * W, W);
    }
}

template <unsigned W, typename Rows>
void moveRuns(void* elements, const Rows& source, const RunPlan& p, unsigned bits)
{
    constexpr uint32_t T = kTileSide<W>;
    // 64 bytes of every output column per band of rows: whole cache lines
    // are written together, which a column stride of a power of two (every
    // column in the same cache set) would otherwise keep evicting.
    constexpr uint32_t Line = 4 * T;
    auto* out = static_cast<uint8_t*>(elements);
    alignas(16) uint8_t scratch[Line][kStripColumns * W];

    uint32_t i = 0;
    for (; p.rows >= Line && i <= p.rows - Line; i += Line) moveBand<W, Line>(out, source, p, i, bits, scratch);
    for (; p.rows >= T && i <= p.rows - T; i += T) moveBand<W, T>(out, source, p, i, bits, scratch);
    const size_t columnBytes = p.columnStride * W;
    for (; i < p.rows; ++i) {
        for (uint32_t j0 = 0; j0 < p.columns; j0 += kStripColumns) {
            const uint32_t n = std::min(kStripColumns, p.columns - j0);
            const uint8_t* row = source.template row<W>(p, i, j0, n, scratch[0], bits);
            uint8_t* dst = out + (p.firstElement + i + uint64_t(j0) * p.columnStride) * W;
            for (uint32_t j = 0; j < n; ++j) std::memcpy(dst + j * columnBytes, row + j * W, W);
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
