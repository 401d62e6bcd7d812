// runtime/accessors.cpp
//
// The operations a module uses on its inputs and to make its output. Each
// turns away what it cannot serve with the host's own error (identifier
// "hz:<name>"), so a malformed input never reads past an array or hands a
// module a null.
#include <cmath>

#include <cstring>
#include <string>
#include "host/error_identifiers.h"

#include "runtime/internal.h"

using hz::detail::describe;
using hz::detail::host;
using hz::detail::raise;

const hzArray* hzGetField_730(const hzArray* structure, size_t index, const char* field)
{
    const std::string name = field ? field : "";
    if (!structure)
        raise(error_id::hzNoInput, "no input was given where a structure with field '" + name + "' was expected");
    if (host(structure)->classId != hzSTRUCT_CLASS)
        raise(error_id::hzNotStructure, "expected a structure with field '" + name + "', got " + describe(structure));
    const size_t elements = hz::elementCount(*structure);
    if (index >= elements)
        raise(error_id::hzMissingField, "field '" + name + "' of element " + std::to_string(index + 1) +
                                            " was asked for, but the structure has " + std::to_string(elements) +
                                            (elements == 1 ? " element" : " elements"));
    const auto& fields = *static_cast<const hz::detail::HostRecord*>(host(structure)->hostRecord)->fields;
    const auto position = fields.index.find(name);
    if (position == fields.index.end()) raise(error_id::hzMissingField, "the structure has no field '" + name + "'");
    const auto value = fields.values.find(hz::detail::FieldSlot{index, position->second});
    return value == fields.values.end() ? hz::detail::emptyFieldValue() : value->second;
}

double hzGetScalar(const hzArray* scalar)
{
    if (!scalar) raise(error_id::hzNoInput, "no value was given where a number was expected");
    if (!hz::isNumericClass(host(scalar)->classId) || hz::elementCount(*scalar) != 1)
        raise(error_id::hzNotNumericScalar, "expected one number, got " + describe(scalar));
    const void* p = host(scalar)->storage;
    switch (host(scalar)->classId) {
    case hzDOUBLE_CLASS: return *static_cast<const double*>(p);
    case hzSINGLE_CLASS: return *static_cast<const float*>(p);
    case hzINT8_CLASS: return *static_cast<const int8_t*>(p);
    case hzUINT8_CLASS: return *static_cast<const uint8_t*>(p);
    case hzINT16_CLASS: return *static_cast<const int16_t*>(p);
    case hzUINT16_CLASS: return *static_cast<const uint16_t*>(p);
    case hzINT32_CLASS: return *static_cast<const int32_t*>(p);
    case hzUINT32_CLASS: return *static_cast<const uint32_t*>(p);
    case hzINT64_CLASS: return static_cast<double>(*static_cast<const int64_t*>(p));
    default: return static_cast<double>(*static_cast<const uint64_t*>(p));
    }
}

bool hzIsInf(double value) { return std::isinf(value); }

char* hzArrayToString(const hzArray* text)
{
    if (!text) raise(error_id::hzNoInput, "no value was given where a text was expected");
    if (host(text)->classId != hzCHAR_CLASS) raise(error_id::hzNotText, "expected a text, got " + describe(text));
    const size_t length = host(text)->storageBytes;
    // A NUL inside the text would silently cut it short for every C caller.
    if (length && std::memchr(host(text)->storage, 0, length))
        raise(error_id::hzNotText, "the text contains a NUL character");
    if (length >= UINT32_MAX || !hz::detail::admitAllocation(length + 1))
        raise(error_id::hzOutOfMemory, "cannot allocate " + std::to_string(length + 1) + " bytes for a text");
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) raise(error_id::hzOutOfMemory, "cannot allocate " + std::to_string(length + 1) + " bytes for a text");
    if (length) std::memcpy(copy, host(text)->storage, length);
    copy[length] = '\0';
    hz::detail::callContext().blocks.emplace(copy, length + 1);
    return copy;
}

hzArray* hzCreateNumericArray_730(size_t dimensionCount, const size_t* dimensions, hzClassID classId,
                                  hzComplexity complexity)
{
    // Logical arrays are made here too: a 1-bit image is returned as one.
    if (!hz::isNumericClass(classId) && classId != hzLOGICAL_CLASS)
        raise(error_id::hzBadClass, "class " + std::to_string(classId) + " is not a numeric or logical class");
    if (complexity != hzREAL) raise(error_id::hzBadComplexity, "complex arrays are not supported");
    if (dimensionCount && !dimensions) raise(error_id::hzNoInput, "no dimensions were given for a new array");
    auto& context = hz::detail::callContext();
    // Fault injection counts the array as one allocation; its size is
    // checked against the call's cap by newArray, which names the shape.
    if (!hz::detail::admitAllocation(0)) raise(error_id::hzOutOfMemory, "cannot allocate the output array");
    hzArray* array = hz::detail::newArray(classId, std::span<const size_t>(dimensions, dimensionCount),
                                          context.active ? context.options.allocationCapBytes : UINT64_MAX);
    if (context.active) context.arrays.push_back(array);
    return array;
}
