// cli/element_type.h
//
// What the bytes of the module's output mean: the element type of each
// output class and the byte order the elements are in. The module copies
// 16-, 32- and 64-bit samples byte for byte, so those keep the file's byte
// order (big-endian in a NITF file; as the caller says in layout mode);
// every other width is unpacked into a native value. 1-byte elements have
// no byte order.
// Relies on: host/hz.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/hz.h"

namespace velkor_cli {

enum class ElementKind { Logical, Unsigned, Signed, Float };

struct ElementType {
    ElementKind kind;
    size_t bytes;
};

// The element type of an output class; empty for a class the module never
// returns (cell, structure, text, ...).
std::optional<ElementType> elementTypeOf(hzClassID classId);

enum class ByteOrder { Little, Big };

ByteOrder nativeByteOrder();

// Whether the module copies samples of this width as stored.
bool copiedAsStored(uint16_t bitsPerSample);

// The order of the elements of a read at `bitsPerSample`, given the order
// in which the file stores its multi-byte samples.
ByteOrder outputByteOrder(uint16_t bitsPerSample, ByteOrder stored);

// The NPY type string ("|u1", ">i2", "<f4", "|b1", ...).
std::string npyDescr(ElementType type, ByteOrder order);

// Element `index` of `data` as a double (for the picture writer).
double elementValue(const void* data, size_t index, ElementType type, ByteOrder order);

}  // namespace velkor_cli
