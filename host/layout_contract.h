// host/layout_contract.h
//
// The module's published rules: what a caller must know to build the
// layout and region inputs and to read the output. How a host number is
// narrowed into a field, which bit depths are read and into what element
// class, which depths keep the file's byte order, how large the file's units
// are and how many bytes of the file a read reaches. The module decides with
// these same functions, so a front end that asks here gets the module's
// answer, not a copy of it that can drift.
// A reader would get wrong: the element width is not the bit depth rounded
// to a power of two bytes for every depth; 25 to 32 bits and 17 to 24 bits
// both give 4 bytes, and 33 to 63 bits are refused, not widened to 8.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/hz.h"

namespace layout_contract {

// ---- Field narrowing ------------------------------------------------------

// Host numbers arrive as doubles. A 32-bit field keeps the low 32 bits of
// the value truncated toward zero to int64, a 16-bit field the low 16 bits
// of the value truncated to int32. NaN, infinities and values that do not
// fit the intermediate give 0 (the intermediate's most negative value, whose
// low bits are all clear). These are the only places a field is narrowed.
constexpr uint32_t toField32(double v)
{
    if (!(v >= -0x1p63 && v < 0x1p63)) return 0;  // also rejects NaN
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

// offsetStart is a 64-bit field: a value from 2^32 up to (not including)
// 2^63 is taken whole, truncated toward zero, so image data past 4 GiB is
// read where it lies. Every other value converts as a 32-bit field does
// (a negative value to its low 32 bits, NaN, infinities and values from
// 2^63 up to 0): only the range that used to wrap changes meaning.
constexpr uint64_t toOffsetField(double v)
{
    if (v >= 0x1p32 && v < 0x1p63) return static_cast<uint64_t>(static_cast<int64_t>(v));
    return toField32(v);
}

constexpr uint16_t toField16(double v)
{
    // int32 holds every value in (-2^31 - 1, 2^31); truncation decides the rest.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
    return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(v)));
}

// ---- Saturating sizes -----------------------------------------------------

// Sizes derived from layout or header fields are exact up to 2^64 and held
// at UINT64_MAX beyond: no layout wraps into a small buffer, a request that
// large fails as an allocation the host cannot give, and a comparison with a
// real file size stays honest.
constexpr uint64_t kSaturatedSize = UINT64_MAX;

constexpr uint64_t sizeProduct(uint64_t a, uint64_t b)
{
    uint64_t p = 0;
    return __builtin_mul_overflow(a, b, &p) ? kSaturatedSize : p;
}

constexpr uint64_t sizeSum(uint64_t a, uint64_t b)
{
    uint64_t s = 0;
    return __builtin_add_overflow(a, b, &s) ? kSaturatedSize : s;
}

// Bytes holding `bits` bits, the last byte filled out; a saturated count stays saturated.
constexpr uint64_t packedBytes(uint64_t bits) { return bits == kSaturatedSize ? kSaturatedSize : (bits + 7) >> 3; }

// a / b rounded up; 0 when b is 0.
constexpr uint64_t ceilDivide(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0); }

// ---- Bit depths, element types and byte order -----------------------------

// The depths the module reads; any other is refused (vekrol:unsupportedBitDepth)
// before the file is touched.
constexpr bool acceptedBitDepth(uint16_t bits) { return (bits >= 1 && bits <= 32) || bits == 64; }

// Bytes of one output element at this depth; 0 for a depth that is refused.
constexpr size_t elementBytesForDepth(uint16_t bits)
{
    if (!acceptedBitDepth(bits)) return 0;
    return bits == 64 ? 8 : bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
}

// The module copies 16-, 32- and 64-bit samples byte for byte, so those keep
// the order the file stores them in; every other depth is unpacked into a
// native value, and 1-byte elements have no order.
constexpr bool copiedAsStored(uint16_t bits) { return bits == 16 || bits == 32 || bits == 64; }

enum class ByteOrder { Little, Big };

constexpr ByteOrder nativeByteOrder()
{
    return std::endian::native == std::endian::big ? ByteOrder::Big : ByteOrder::Little;
}

// The order of the output's elements at `bits`, given the order in which the
// file stores its multi-byte samples (big-endian in a NITF file).
constexpr ByteOrder outputByteOrder(uint16_t bits, ByteOrder stored)
{
    return copiedAsStored(bits) ? stored : nativeByteOrder();
}

// Why no output class exists for a (bits, pixelType) pair, in the order the
// module checks: the depth, then the pixel type, then the pair.
enum class OutputRefusal {
    None,
    BitDepth,       // vekrol:unsupportedBitDepth
    SampleFormat,   // velkor:badSampleFormat: pixel type not 1 (unsigned), 2 (signed) or 3 (float)
    BitsAndFormat,  // velkor:badBitsPluSampleCombo: floating point of 16 bits or fewer
};

struct OutputClassChoice {
    hzClassID classId = hzUNKNOWN_CLASS;
    OutputRefusal refusal = OutputRefusal::None;
};

// The output class: 1 bit is logical whatever the pixel type; otherwise the
// element width of the depth and the format of the pixel type.
constexpr OutputClassChoice outputClassFor(uint16_t bits, uint16_t pixelType)
{
    if (!acceptedBitDepth(bits)) return {hzUNKNOWN_CLASS, OutputRefusal::BitDepth};
    if (bits == 1) return {hzLOGICAL_CLASS, OutputRefusal::None};
    if (pixelType < 1 || pixelType > 3) return {hzUNKNOWN_CLASS, OutputRefusal::SampleFormat};
    const size_t bytes = elementBytesForDepth(bits);
    if (pixelType == 3) {
        if (bytes < 4) return {hzUNKNOWN_CLASS, OutputRefusal::BitsAndFormat};
        return {bytes == 8 ? hzDOUBLE_CLASS : hzSINGLE_CLASS, OutputRefusal::None};
    }
    const bool isSigned = pixelType == 2;
    switch (bytes) {
    case 1: return {isSigned ? hzINT8_CLASS : hzUINT8_CLASS, OutputRefusal::None};
    case 2: return {isSigned ? hzINT16_CLASS : hzUINT16_CLASS, OutputRefusal::None};
    case 4: return {isSigned ? hzINT32_CLASS : hzUINT32_CLASS, OutputRefusal::None};
    default: return {isSigned ? hzINT64_CLASS : hzUINT64_CLASS, OutputRefusal::None};
    }
}

enum class ElementKind { Logical, Unsigned, Signed, Float };

struct ElementType {
    ElementKind kind;
    size_t bytes;
};

// The element type of an output class; empty for a class the module never
// returns (cell, structure, text, ...).
constexpr std::optional<ElementType> elementTypeOf(hzClassID classId)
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

// ---- Units and the bytes a read reaches -----------------------------------

// Bytes of one band of one block, and of one band-row of a block: the units
// of modes B, P and S, and of mode R.
constexpr uint64_t bandBlockBytes(uint64_t bits, uint64_t blockWidth, uint64_t blockHeight)
{
    return packedBytes(sizeProduct(sizeProduct(bits, blockWidth), blockHeight));
}
constexpr uint64_t bandRowBytes(uint64_t bits, uint64_t blockWidth)
{
    return packedBytes(sizeProduct(bits, blockWidth));
}

// The block structure of an image as the module walks it. Block sides are
// the ones the data is cut into (a layout's tileWidth/tileHeight of 0 already
// replaced by the image's width/height); blocks are numbered in file order,
// block row by block row.
struct BlockStructure {
    char mode = 'B';  // 'B', 'P', 'R' or 'S'
    uint64_t bitsPerSample = 0;
    uint64_t bands = 0;
    uint64_t blockWidth = 0, blockHeight = 0;
    uint64_t blocksAcross = 0, blocksDown = 0;
};

// Bytes one band of one block occupies in the file: in mode R every
// band-row starts on a whole byte.
constexpr uint64_t bandBlockFileBytes(const BlockStructure& b)
{
    if (b.mode == 'R') return sizeProduct(bandRowBytes(b.bitsPerSample, b.blockWidth), b.blockHeight);
    return bandBlockBytes(b.bitsPerSample, b.blockWidth, b.blockHeight);
}

// Bytes of image data all the blocks occupy, from offsetStart.
constexpr uint64_t imageDataBytes(const BlockStructure& b)
{
    return sizeProduct(sizeProduct(sizeProduct(b.blocksAcross, b.blocksDown), b.bands), bandBlockFileBytes(b));
}

// Bytes from offsetStart to the end of the last unit the module reads for a
// read whose last wanted row and column are these: the module reads every
// block from the first to the last that meets the rectangle and passes the
// others with a seek; in mode S the last band's pass is the last. 0 when the
// structure has no bands or no blocks.
constexpr uint64_t readExtentBytes(const BlockStructure& b, uint64_t lastRow, uint64_t lastColumn)
{
    if (b.blockWidth == 0 || b.blockHeight == 0 || b.bands == 0) return 0;
    const uint64_t blockCount = sizeProduct(b.blocksAcross, b.blocksDown);
    const uint64_t lastBlock = sizeSum(sizeProduct(lastRow / b.blockHeight, b.blocksAcross), lastColumn / b.blockWidth);
    const uint64_t bandBlocks = b.mode == 'S' ? sizeSum(sizeProduct(b.bands - 1, blockCount), sizeSum(lastBlock, 1))
                                              : sizeProduct(sizeSum(lastBlock, 1), b.bands);
    return sizeProduct(bandBlocks, bandBlockFileBytes(b));
}

}  // namespace layout_contract
