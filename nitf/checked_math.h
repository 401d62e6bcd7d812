// nitf/checked_math.h
//
// Saturating 64-bit arithmetic for sizes and offsets derived from header
// fields. A header can claim 9999 x 9999 blocks of 99999 bands of
// 99999999-pixel rows: such products exceed 64 bits, and a wrapped value
// would pass a bounds check that the true value fails. Saturating at
// UINT64_MAX keeps every comparison against a real file size honest.
// Relies on: the compiler's overflow builtins (g++ and clang both have them).
#pragma once

#include <cstdint>
#include <limits>

namespace nitf {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

constexpr uint64_t mulSat(uint64_t a, uint64_t b)
{
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? kSaturated : r;
}

constexpr uint64_t addSat(uint64_t a, uint64_t b)
{
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? kSaturated : r;
}

// Bytes needed for `bits` bits, the last byte filled out.
constexpr uint64_t bitsToBytes(uint64_t bits)
{
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

constexpr uint64_t ceilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0); }

}  // namespace nitf
