// request/conversion.h
//
// Host numbers arrive as doubles. A 32-bit field keeps the low 32 bits of
// the value truncated toward zero to int64, a 16-bit field the low 16 bits
// of the value truncated to int32. NaN, infinities and values that do not
// fit the intermediate give 0 (the intermediate's most negative value, whose
// low bits are all clear). These are the only places a field is narrowed.
#pragma once

#include <cstdint>

inline uint32_t toField32(double v)
{
    if (!(v >= -0x1p63 && v < 0x1p63)) return 0;  // also rejects NaN
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

inline uint16_t toField16(double v)
{
    // int32 holds every value in (-2^31 - 1, 2^31); truncation decides the rest.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
    return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(v)));
}
