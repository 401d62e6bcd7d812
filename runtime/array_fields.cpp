// runtime/array_fields.cpp
//
// The embedder's read access to an array: class, shape, storage and bytes.
// Relies on: runtime/internal.h.
#include "runtime/internal.h"

namespace hz {

hzClassID classOf(const hzArray& array) { return array.classId; }

std::span<const size_t> shapeOf(const hzArray& array) { return {array.dimensions, array.dimensionCount}; }

void* dataOf(const hzArray& array) { return array.storage; }

size_t bytesOf(const hzArray& array) { return array.storageBytes; }

}  // namespace hz
