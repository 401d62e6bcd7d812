// python/src/numpy_array.cpp
//
// See numpy_array.h.
#include "python/src/numpy_array.h"

#include <vector>

#include "embed/call.h"
#include "runtime/host_runtime.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

constexpr const char* kStorageCapsuleName = "velkor.storage";

void releaseCapsuleStorage(PyObject* capsule)
{
    hz::releaseStorage(PyCapsule_GetPointer(capsule, kStorageCapsuleName));
}

}  // namespace

py::dtype dtypeOf(layout_contract::ElementType type, layout_contract::ByteOrder order)
{
    if (type.kind == layout_contract::ElementKind::Logical) return py::dtype("?");
    return py::dtype(velkor_embed::numpyTypeString(type, order));
}

py::array toNumpy(velkor_embed::OrderedArray&& a)
{
    // Complex elements are two float parts: numpy's c8 or c16.
    const py::dtype dtype = a.complex ? py::dtype(std::string(a.order == layout_contract::ByteOrder::Big ? ">" : "<") +
                                                  (a.type.bytes == 8 ? "c16" : "c8"))
                                      : dtypeOf(a.type, a.order);
    std::vector<py::ssize_t> shape(a.shape.begin(), a.shape.end());
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = static_cast<py::ssize_t>(a.type.bytes * (a.complex ? 2 : 1));
    for (size_t k = 0; k < shape.size(); ++k) {
        const size_t d = a.fortran ? k : shape.size() - 1 - k;  // fastest dimension first
        strides[d] = stride;
        stride *= shape[d];
    }
    if (!a.storage.data()) return py::array(dtype, shape, strides);  // no elements: nothing to hand over
    // The capsule owns the storage from here on; numpy keeps it as the base.
    py::capsule owner(a.storage.data(), kStorageCapsuleName, releaseCapsuleStorage);
    void* data = a.storage.release();
    return py::array(dtype, shape, strides, data, owner);
}

}  // namespace velkor_python
