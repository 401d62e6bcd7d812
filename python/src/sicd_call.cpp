// python/src/sicd_call.cpp
//
// See sicd_call.h.
#include "python/src/sicd_call.h"

#include <pybind11/stl.h>

#include "embed/sicd_image.h"
#include "python/src/numpy_array.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

// Python passes any sequence of three whole numbers; pybind11 has already refused negative or
// oversized ones. Unlike the inclusive start, incr and stop records of segment_read.cpp, the third
// number is a count: (10, 2, 5) picks 10, 12, 14, 16 and 18.
velkor_embed::AxisPick axisOf(const std::vector<uint32_t>& v)
{
    if (v.size() != 3) throw py::value_error("an axis is (start, step, count)");
    return {v[0], v[1], v[2]};
}

velkor_embed::SicdImage openSicd(const std::string& path)
{
    // The path is already a C++ string, so no Python object is touched here; if opening throws,
    // unwinding takes the GIL back before pybind11 raises the Python exception.
    py::gil_scoped_release unlocked;
    return velkor_embed::openSicdImage(path);
}

py::array readSicd(const velkor_embed::SicdImage& image, const std::vector<uint32_t>& rows,
                   const std::vector<uint32_t>& cols, const std::vector<uint32_t>& bands, const std::string& order,
                   bool toNative, bool allowTruncated, size_t threads)
{
    velkor_embed::SegmentRead q;
    q.rows = axisOf(rows);
    q.cols = axisOf(cols);
    q.bands = bands;
    // Every string other than "C" and "bands" selects Fortran order, the default "F" included.
    q.order = order == "C"       ? velkor_embed::MemoryOrder::C
              : order == "bands" ? velkor_embed::MemoryOrder::Bands
                                 : velkor_embed::MemoryOrder::Fortran;
    q.toNative = toNative;
    q.allowTruncated = allowTruncated;
    q.threads = threads;
    q.complex = true;
    // Declared outside the unlocked scope so that it outlives it: toNumpy makes a Python object
    // and needs the GIL held again.
    velkor_embed::OrderedArray array;
    {
        py::gil_scoped_release unlocked;
        array = velkor_embed::readSicdImage(image, q);
    }
    return toNumpy(std::move(array));
}

}  // namespace

void defineSicdCalls(py::module_& m)
{
    // No constructor is bound, so Python gets a Sicd from open_sicd. The class is registered
    // before the functions so that their generated signatures show its Python name.
    py::class_<velkor_embed::SicdImage>(m, "Sicd", "The image segments of a file's SICD, read as one image.")
        .def_property_readonly("shape",
                               [](const velkor_embed::SicdImage& s) { return py::make_tuple(s.rows, s.cols, s.bands); })
        .def_property_readonly("segments",
                               [](const velkor_embed::SicdImage& s) {
                                   std::vector<int> numbers;
                                   for (const velkor_embed::SicdPiece& p : s.pieces)
                                       numbers.push_back(p.segment.number);
                                   return numbers;
                               })
        .def_property_readonly("first_rows", [](const velkor_embed::SicdImage& s) {
            // Same order as segments: entry i of both lists describes the same piece.
            std::vector<uint32_t> rows;
            for (const velkor_embed::SicdPiece& p : s.pieces) rows.push_back(p.firstRow);
            return rows;
        });
    m.def("open_sicd", &openSicd, py::arg("path"),
          "Opens the file's SICD segments as one image; read:sicdSegments when they do not line up.");
    m.def("read_sicd", &readSicd, py::arg("sicd"), py::arg("rows"), py::arg("cols"), py::arg("bands"),
          py::arg("order") = "F", py::arg("native") = true, py::arg("allow_truncated") = false, py::arg("threads") = 0,
          "Reads (start, step, count) rows and columns of the whole SICD as complex samples.");
}

}  // namespace velkor_python
