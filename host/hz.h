// host/hz.h
//
// The module's whole view of its host: the array handle, the operations on
// arrays, the host allocator and the raising of errors. The host runtime
// implements every declaration here; the module only calls them.
//
// get_dimensions and elementStorage are inline and read only the handle:
// the scatter asks for them for every sample it writes, so they must never
// allocate or call into the host.
#pragma once

#include <cstddef>
#include <cstdint>

#define HZ_EXPORT __attribute__((visibility("default")))

// The host's element classes. The numeric codes are the ones the module
// passes as its output class.
enum hzClassID : int {
    hzUNKNOWN_CLASS = 0,
    hzCELL_CLASS = 1,
    hzSTRUCT_CLASS = 2,
    hzLOGICAL_CLASS = 3,
    hzCHAR_CLASS = 4,
    hzVOID_CLASS = 5,
    hzDOUBLE_CLASS = 6,
    hzSINGLE_CLASS = 7,
    hzINT8_CLASS = 8,
    hzUINT8_CLASS = 9,
    hzINT16_CLASS = 10,
    hzUINT16_CLASS = 11,
    hzINT32_CLASS = 12,
    hzUINT32_CLASS = 13,
    hzINT64_CLASS = 14,
    hzUINT64_CLASS = 15,
};

enum hzComplexity : int { hzREAL = 0, hzCOMPLEX = 1 };

// An array as the host holds it. Extensions read it only through the
// inline accessors below; the fields are the host's bookkeeping, reached by
// the host runtime alone (embedders use the accessors of
// runtime/host_runtime.h). The layout is the module's ABI and never changes.
struct hzArray_tag {
    const size_t* get_dimensions() const { return dimensions; }

protected:
    hzClassID classId;
    size_t dimensionCount;
    size_t* dimensions;  // dimensionCount sizes, the first varying fastest
    void* storage;       // first element; null when the array has none
    size_t storageBytes;
    void* hostRecord;  // the host's own data (fields, storage kind)

    friend void* elementStorage(const hzArray_tag* array);
};
typedef hzArray_tag hzArray;

inline void* elementStorage(const hzArray* array) { return array->storage; }

namespace resource_core {
class BaseMsgID;
}

// Field of element `index` of a structure array.
HZ_EXPORT const hzArray* hzGetField_730(const hzArray* structure, size_t index, const char* field);
// The one number held by a numeric scalar, as a double.
HZ_EXPORT double hzGetScalar(const hzArray* scalar);
HZ_EXPORT bool hzIsInf(double value);
// A new NUL-terminated copy of a text array, released with hzFree.
HZ_EXPORT char* hzArrayToString(const hzArray* text);
// A new zero-filled numeric array. Never returns null: the host ends the
// call itself when it cannot make the array.
HZ_EXPORT hzArray* hzCreateNumericArray_730(size_t dimensionCount, const size_t* dimensions, hzClassID classId,
                                            hzComplexity complexity);
// The host allocator: null when the block cannot be had. Blocks still held
// when a call ends are released by the host.
HZ_EXPORT void* hzMalloc(uint32_t byteCount);
HZ_EXPORT void hzFree(void* block);
// Reports the error and ends the call: it never returns.
[[noreturn]] HZ_EXPORT void hzErrMsgId(const resource_core::BaseMsgID& error);
