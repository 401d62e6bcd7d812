// cli/element_type.cpp
//
// See element_type.h.
// Relies on: host/hz.h.
#include "cli/element_type.h"

#include <bit>
#include <cstring>

namespace velkor_cli {

// Gives meaning to raw output elements: what kind of number a class holds, how wide it is, in
// which byte order it lies and what its value is. The kind and width found here feed both
// npyDescr, which names them for a NumPy header, and elementValue, which decodes single elements.
// A class outside the table yields nullopt, so callers have to test the result before using it.
std::optional<ElementType> elementTypeOf(hzClassID classId)
{
    switch (classId) {
    case hzLOGICAL_CLASS: return ElementType{ElementKind::Logical, 1};
    case hzDOUBLE_CLASS: return ElementType{ElementKind::Float, 8};
    case hzSINGLE_CLASS: return ElementType{ElementKind::Float, 4};
    case hzINT8_CLASS: return ElementType{ElementKind::Signed, 1};
    case hzUINT8_CLASS: return ElementType{ElementKind::Unsigned, 1};
    case hzINT16_CLASS: return ElementType{ElementKind::Signed, 2};
    case hzUINT16_CLASS: return ElementType{ElementKind::Unsigned, 2};
    case hzINT32_CLASS: return ElementType{ElementKind::Signed, 4};
    case hzUINT32_CLASS: return ElementType{ElementKind::Unsigned, 4};
    case hzINT64_CLASS: return ElementType{ElementKind::Signed, 8};
    case hzUINT64_CLASS: return ElementType{ElementKind::Unsigned, 8};
    default: return std::nullopt;
    }
}

ByteOrder nativeByteOrder() { return std::endian::native == std::endian::big ? ByteOrder::Big : ByteOrder::Little; }

bool copiedAsStored(uint16_t bitsPerSample) { return bitsPerSample == 16 || bitsPerSample == 32 || bitsPerSample == 64; }

// On a little-endian machine with big-endian storage, 16 bits gives Big and 12 bits gives Little.
// 8 bits also gives the native order, which has no effect on one-byte elements.
ByteOrder outputByteOrder(uint16_t bitsPerSample, ByteOrder stored)
{
    return copiedAsStored(bitsPerSample) ? stored : nativeByteOrder();
}

std::string npyDescr(ElementType type, ByteOrder order)
{
    const char letter = type.kind == ElementKind::Logical    ? 'b'
                        : type.kind == ElementKind::Unsigned ? 'u'
                        : type.kind == ElementKind::Signed   ? 'i'
                                                             : 'f';
    const char mark = type.bytes == 1 ? '|' : order == ByteOrder::Big ? '>' : '<';
    return std::string{mark, letter} + std::to_string(type.bytes);
}

namespace {

// The element's bytes as an unsigned integer of its width, in native order.
uint64_t elementBits(const unsigned char* p, size_t bytes, ByteOrder order)
{
    uint64_t bits = 0;
    for (size_t i = 0; i < bytes; ++i) {
        // Picks the most significant byte first. Bytes 01 02 give 0x0102 = 258 as Big and 0x0201 =
        // 513 as Little, whatever the machine's own order.
        const size_t from = order == ByteOrder::Big ? i : bytes - 1 - i;
        bits = (bits << 8) | p[from];
    }
    return bits;
}

}  // namespace

double elementValue(const void* data, size_t index, ElementType type, ByteOrder order)
{
    const auto* p = static_cast<const unsigned char*>(data) + index * type.bytes;
    const uint64_t bits = elementBits(p, type.bytes, order);
    switch (type.kind) {
    case ElementKind::Logical: return bits != 0 ? 1.0 : 0.0;
    // A double holds integers exactly only up to 2^53, so larger 64-bit values are rounded, signed
    // ones included.
    case ElementKind::Unsigned: return static_cast<double>(bits);
    case ElementKind::Signed: {
        // Moves the sign bit to bit 63 so that the signed right shift copies it back down. For two
        // bytes the shift is 48, and 0xFFFE becomes -2.
        const unsigned shift = 64 - 8 * static_cast<unsigned>(type.bytes);
        return static_cast<double>(static_cast<int64_t>(bits << shift) >> shift);
    }
    case ElementKind::Float:
        if (type.bytes == 4) {
            // Narrowing first puts the four wanted bytes in an object of their own; copying from
            // the 64-bit value would pick the wrong half on a big-endian machine.
            const auto narrow = static_cast<uint32_t>(bits);
            float f;
            std::memcpy(&f, &narrow, 4);
            return f;
        } else {
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
    }
    return 0;
}

}  // namespace velkor_cli
