// python/src/module_call.cpp
//
// See module_call.h. The GIL is released only around the module call
// itself; the host runtime serializes calls, because the module keeps one
// file handle for the whole process.
// Relies on: runtime/host_runtime.h, host/layout_contract.h (the module's
// own narrowing, class table and byte-order rule, so the output is read
// exactly as the module wrote it), python/src/host_inputs.h.
#include "python/src/module_call.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "host/layout_contract.h"
#include "python/src/host_inputs.h"
#include "runtime/host_runtime.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

std::mutex moduleMutex;
std::string modulePath;
std::optional<hz::Module> loadedModule;

const hz::Module& module()
{
    std::lock_guard lock(moduleMutex);
    if (!loadedModule) {
        if (modulePath.empty()) throw hz::Error("hz:moduleLoad", "no module path was set");
        loadedModule = hz::Module::load(modulePath);
    }
    return *loadedModule;
}

constexpr bool kNativeBigEndian = std::endian::native == std::endian::big;

// numpy's type letter of an element kind.
char kindLetter(ElementKind kind)
{
    switch (kind) {
    case ElementKind::Logical: return 'b';
    case ElementKind::Unsigned: return 'u';
    case ElementKind::Signed: return 'i';
    default: return 'f';
    }
}

// The dtype of the handed-over array, and whether its bytes need a swap.
struct Handover {
    py::dtype dtype;
    bool swap;
};

Handover handoverFor(ElementType type, uint16_t bits, ByteOrder order)
{
    if (type.kind == ElementKind::Logical) return {py::dtype("?"), false};
    const std::string code = std::string(1, kindLetter(type.kind)) + std::to_string(type.bytes);
    if (type.bytes == 1) return {py::dtype("|" + code), false};
    if (!copiedAsStored(bits)) return {py::dtype("=" + code), false};
    if (order.toNative) return {py::dtype("=" + code), order.storedBigEndian != kNativeBigEndian};
    return {py::dtype((order.storedBigEndian ? ">" : "<") + code), false};
}

template <typename Word, Word (*Swap)(Word)>
void swapWords(void* data, size_t count)
{
    auto* p = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < count; ++i, p += sizeof(Word)) {
        Word w;
        std::memcpy(&w, p, sizeof w);
        w = Swap(w);
        std::memcpy(p, &w, sizeof w);
    }
}

uint16_t swap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

void swapInPlace(void* data, size_t count, size_t width)
{
    switch (width) {
    case 2: swapWords<uint16_t, swap16>(data, count); break;
    case 4: swapWords<uint32_t, swap32>(data, count); break;
    case 8: swapWords<uint64_t, swap64>(data, count); break;
    default: break;
    }
}

// The bit depth exactly as the module decoded it. After a successful call
// the field is known to be a numeric scalar.
uint16_t bitsPerSampleOf(const hzArray& layout)
{
    try {
        return toField16(hzGetScalar(hzGetField_730(&layout, 0, "bitsPerSample")));
    } catch (const hz::Error&) {
        return 0;
    }
}

constexpr const char* kStorageCapsuleName = "velkor.storage";

void releaseCapsuleStorage(PyObject* capsule)
{
    hz::releaseStorage(PyCapsule_GetPointer(capsule, kStorageCapsuleName));
}

py::array toNumpy(hzArray& output, uint16_t bits, ByteOrder order)
{
    const auto type = elementTypeOf(output.classId);
    if (!type) throw hz::Error("hz:badClass", "the module returned an array of class " + std::to_string(output.classId));
    const Handover handover = handoverFor(*type, bits, order);

    std::vector<py::ssize_t> shape(output.get_dimensions(), output.get_dimensions() + output.dimensionCount);
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = static_cast<py::ssize_t>(type->bytes);
    for (size_t d = 0; d < shape.size(); ++d) {  // first dimension fastest: Fortran order
        strides[d] = stride;
        stride *= shape[d];
    }
    const size_t count = hz::elementCount(output);

    hz::Storage storage = hz::takeStorage(output);
    if (!storage.data()) return py::array(handover.dtype, shape, strides);  // no elements: nothing to hand over
    if (handover.swap) {
        py::gil_scoped_release unlocked;
        swapInPlace(storage.data(), count, type->bytes);
    }
    // The capsule owns the storage from here on; numpy keeps it as the base.
    py::capsule owner(storage.data(), kStorageCapsuleName, releaseCapsuleStorage);
    void* data = storage.release();
    return py::array(handover.dtype, shape, strides, data, owner);
}

}  // namespace

ByteOrder byteOrderOf(const std::string& byteorder, const std::string& stored)
{
    ByteOrder order;
    if (byteorder == "native") order.toNative = true;
    else if (byteorder == "file") order.toNative = false;
    else throw py::value_error("byteorder must be 'native' or 'file', not '" + byteorder + "'");
    if (stored == "big") order.storedBigEndian = true;
    else if (stored == "little") order.storedBigEndian = false;
    else throw py::value_error("stored must be 'big' or 'little', not '" + stored + "'");
    return order;
}

void setModulePath(const std::string& path)
{
    std::lock_guard lock(moduleMutex);
    if (!loadedModule) modulePath = path;
}

py::array callModule(py::handle layout, py::handle region, ByteOrder order)
{
    const hz::Module& m = module();
    hz::Array layoutArray = toHostArray(layout, "layout");
    hz::Array regionArray = region.is_none() ? hz::Array() : toHostArray(region, "region");
    std::vector<const hzArray*> inputs{layoutArray.get()};
    if (regionArray) inputs.push_back(regionArray.get());

    hz::CallResult result;
    {
        py::gil_scoped_release unlocked;
        result = m.call(1, inputs);
    }
    if (!result.ok()) throw hz::Error(result.identifier, result.message);
    return toNumpy(*result.output, bitsPerSampleOf(*layoutArray), order);
}

py::object dtypeFor(double bitsPerSample, double pixelType, ByteOrder order)
{
    const uint16_t bits = toField16(bitsPerSample);
    const OutputClassChoice choice = outputClassFor(bits, toField16(pixelType));
    if (choice.refusal != OutputRefusal::None) return py::none();
    return handoverFor(*elementTypeOf(choice.classId), bits, order).dtype;
}

}  // namespace velkor_python
