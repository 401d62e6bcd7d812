// runtime/array_fields.cpp
//
// The embedder's read access to an array: class, shape, storage and bytes.
#include "runtime/internal.h"

namespace hz {

using detail::host;

hzClassID classOf(const hzArray& array) { return host(array).classId; }

std::span<const size_t> shapeOf(const hzArray& array) { return {host(array).dimensions, host(array).dimensionCount}; }

void* dataOf(const hzArray& array) { return host(array).storage; }

size_t bytesOf(const hzArray& array) { return host(array).storageBytes; }

}  // namespace hz
