// python/src/ordered_call.cpp
//
// See ordered_call.h. The GIL is released for the whole read.
// Relies on: embed/ordered_read.h, embed/call.h, runtime/host_runtime.h.
#include "python/src/ordered_call.h"

#include "embed/call.h"
#include "embed/file_identity.h"
#include "embed/ordered_read.h"
#include "nitf/header.h"
#include "python/src/read_expectation.h"
#include "runtime/host_runtime.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

// PyCapsule_GetPointer compares this name with the one the capsule was made with and fails on a
// mismatch, so both uses take this constant.
constexpr const char* kStorageCapsuleName = "velkor.storage";

// Python calls this when the capsule's last reference goes. The storage goes back to the runtime
// through its own call, not through free or delete.
void releaseCapsuleStorage(PyObject* capsule)
{
    hz::releaseStorage(PyCapsule_GetPointer(capsule, kStorageCapsuleName));
}

// A missing key or a value of the wrong type throws here, before any file is opened.
nitf::Layout layoutFromDict(const py::dict& d)
{
    nitf::Layout l;
    l.filename = d["filename"].cast<std::string>();
    l.imageWidth = d["imageWidth"].cast<double>();
    l.imageHeight = d["imageHeight"].cast<double>();
    l.samplesPerPixel = d["samplesPerPixel"].cast<double>();
    l.bitsPerSample = d["bitsPerSample"].cast<double>();
    l.planarConfiguration = d["planarConfiguration"].cast<std::string>();
    l.offsetStart = d["offsetStart"].cast<double>();
    l.tileWidth = d["tileWidth"].cast<double>();
    l.tileHeight = d["tileHeight"].cast<double>();
    l.pixelType = d["pixelType"].cast<double>();
    return l;
}

velkor_embed::AxisRange axisOf(const std::vector<uint32_t>& v)
{
    // The stop is inclusive: (10, 2, 18) means positions 10, 12, 14, 16 and 18.
    if (v.size() != 3) throw py::value_error("an axis is (start, incr, stop)");
    return {v[0], v[1], v[2]};
}

}  // namespace

py::array readOrdered(const py::dict& layout, const std::vector<uint32_t>& rows, const std::vector<uint32_t>& cols,
                      const std::vector<uint32_t>& bands, const std::string& order, const std::string& byteorder,
                      uint64_t stripeBytes, const std::string& path, int image, py::handle expected)
{
    velkor_embed::OrderedReadRequest q;
    q.layout = layoutFromDict(layout);
    q.rows = axisOf(rows);
    q.cols = axisOf(cols);
    q.bands = bands;
    if (order == "F") q.order = velkor_embed::MemoryOrder::Fortran;
    else if (order == "C") q.order = velkor_embed::MemoryOrder::C;
    else if (order == "bands") q.order = velkor_embed::MemoryOrder::Bands;
    else throw py::value_error("order must be 'F', 'C' or 'bands', not '" + order + "'");
    if (byteorder != "native" && byteorder != "file")
        throw py::value_error("byteorder must be 'native' or 'file', not '" + byteorder + "'");
    // With "file" the bytes stay as stored. The dtype below is built from a.order, so numpy still
    // shows the right values.
    q.toNative = byteorder == "native";
    // Zero leaves the request's own default in place.
    if (stripeBytes != 0) q.stripeBytes = stripeBytes;
    if (!path.empty()) {
        const nitf::NitfFile file = nitf::readNitf(path);
        const nitf::ImageSegment& segment = nitf::imageNumber(file, image);
        if (nitf::readsInBlockRuns(segment)) q.inBlockRuns = segment;
    }

    velkor_embed::OrderedArray a;
    {
        // The arguments are C++ values by now, so nothing in this block touches a Python object.
        // The GIL is held again at the closing brace, which the dtype and the array need.
        py::gil_scoped_release unlocked;
        a = velkor_embed::readOrdered(q);
    }
    // Checking after the read also covers a change made while it ran. The record is a Python
    // tuple, so it is unpacked with the GIL held.
    if (!expected.is_none()) velkor_embed::checkFileUnchanged(expectationFrom(expected));
    const py::dtype dtype = a.type.kind == ElementKind::Logical
                                ? py::dtype("?")
                                : py::dtype(velkor_embed::numpyTypeString(a.type, a.order));
    std::vector<py::ssize_t> shape(a.shape.begin(), a.shape.end());
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = static_cast<py::ssize_t>(a.type.bytes);
    for (size_t k = 0; k < shape.size(); ++k) {
        // For shape {3, 4} and 2-byte elements, Fortran order gives strides {2, 6} and C order
        // gives {8, 2}.
        const size_t d = a.fortran ? k : shape.size() - 1 - k;  // fastest dimension first
        strides[d] = stride;
        stride *= shape[d];
    }
    if (!a.storage.data()) return py::array(dtype, shape, strides);
    // The capsule is made before release(), so if making it throws, the storage still belongs to
    // `a`. Passing the capsule as the base makes numpy use the memory in place instead of copying
    // it.
    py::capsule owner(a.storage.data(), kStorageCapsuleName, releaseCapsuleStorage);
    void* data = a.storage.release();
    return py::array(dtype, shape, strides, data, owner);
}

}  // namespace velkor_python
