// python/src/segment_call.cpp
//
// See segment_call.h.
#include "python/src/segment_call.h"

#include <pybind11/stl.h>

#include "embed/complex_read.h"
#include "embed/file_identity.h"
#include "host/layout_contract.h"
#include "python/src/module_call.h"
#include "python/src/numpy_array.h"
#include "python/src/read_expectation.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

// A path is kept as bytes; a name that is not UTF-8 comes back as it was given.
py::object pathText(const std::string& path)
{
    // With surrogateescape a stray byte 0xFF becomes U+DCFF, which Python turns back into the same
    // byte when it encodes a file name with that handler; strict decoding would raise instead.
    PyObject* decoded = PyUnicode_DecodeUTF8(path.data(), py::ssize_t(path.size()), "surrogateescape");
    if (!decoded) throw py::error_already_set();
    // The decode returned a new reference, so it is stolen; borrowing it would leak one str per
    // call.
    return py::reinterpret_steal<py::object>(decoded);
}

// The ten layout fields under the module's names.
py::dict layoutDict(const nitf::Layout& l)
{
    py::dict d;
    // A null number pointer marks a text field. Numbers go out as Python floats even when whole,
    // so 512 arrives as 512.0.
    for (const velkor_embed::LayoutField& f : velkor_embed::kLayoutFields)
        d[f.name] = f.number ? py::object(py::float_(l.*f.number)) : pathText(l.*f.text);
    return d;
}

Segment openSegment(const std::string& path, int image, py::handle record)
{
    std::optional<velkor_embed::ReadExpectation> expected;
    // The record is a Python object, so it is unpacked before the GIL is released; below that
    // point only C++ values are used.
    if (!record.is_none()) expected = expectationFrom(record);
    py::gil_scoped_release unlocked;  // a large block mask takes a while to read
    velkor_embed::RecordedNitf headers = velkor_embed::readNitfRecorded(path);
    // Puts the recorded identity in place of the one just found, so reads compare the file with
    // the record. It has to happen before the headers move into a shared pointer to const, after
    // which they can't be changed.
    if (expected) headers.identity = expected->identity;
    // A record with neededEnd 5000 that does not allow truncation gives the Segment 5000; one that
    // allows it, or no record, gives 0, which sets no lower bound. readSegment copies the value
    // into each request.
    return Segment{
        velkor_embed::openSegment(std::make_shared<const velkor_embed::RecordedNitf>(std::move(headers)), image),
        expected && !expected->allowTruncated ? expected->neededEnd : 0};
}

// The third number is a count, not a stop: (10, 2, 3) picks 10, 12 and 14. Only the length is
// checked here; the values pass on as given.
velkor_embed::AxisPick pickOf(const std::vector<uint32_t>& v)
{
    if (v.size() != 3) throw py::value_error("an axis is (start, step, count)");
    return {v[0], v[1], v[2]};
}

// The match is exact, so "f" is a ValueError. readSegment calls this while it still holds the GIL.
velkor_embed::MemoryOrder memoryOrderOf(const std::string& order)
{
    if (order == "F") return velkor_embed::MemoryOrder::Fortran;
    if (order == "C") return velkor_embed::MemoryOrder::C;
    if (order == "bands") return velkor_embed::MemoryOrder::Bands;
    throw py::value_error("order must be 'F', 'C' or 'bands', not '" + order + "'");
}

// The request is filled and `out` checked with the GIL held, the read runs without it, and the
// result is wrapped once it is held again. The caller gets back either its own `out` or a new
// array that takes over the storage read.
py::array readSegment(const Segment& segment, const std::vector<uint32_t>& rows, const std::vector<uint32_t>& cols,
                      const std::vector<uint32_t>& bands, const std::string& order, const std::string& byteorder,
                      bool allowTruncated, bool applyLut, size_t threads, uint64_t stripeBytes, bool complex,
                      int reduce, py::object out)
{
    velkor_embed::SegmentRead q;
    q.rows = pickOf(rows);
    q.cols = pickOf(cols);
    q.bands = bands;
    q.order = memoryOrderOf(order);
    q.toNative = byteOrderOf(byteorder, "big").toNative;
    q.allowTruncated = allowTruncated;
    q.applyLut = applyLut;
    q.threads = threads;
    q.stripeBytes = stripeBytes;
    q.complex = complex;
    q.reduce = reduce;
    q.neededEndAtLeast = segment.neededEndAtLeast;
    // out= is checked against the read in velkor/__init__.py; here only
    // that it is a writable array whose bytes the read may fill.
    py::array into;
    if (!out.is_none()) {
        if (!py::isinstance<py::array>(out)) throw py::type_error("out must be a numpy array");
        // This reference lasts until the function returns, so the memory q.into points to stays
        // alive while the read writes to it without the GIL, even if another thread drops the
        // array.
        into = py::reinterpret_borrow<py::array>(out);
        q.into = into.mutable_data();  // ValueError for a read-only array
        q.intoBytes = static_cast<uint64_t>(into.nbytes());
        // Only Fortran order asks for a Fortran-contiguous array; "C" and "bands" both ask for
        // C-contiguous. A contiguous one-dimensional array carries both flags and passes either
        // way, while a stepped view such as a[::2] is refused.
        const int contiguous = q.order == velkor_embed::MemoryOrder::Fortran ? py::array::f_style : py::array::c_style;
        if (!(into.flags() & contiguous)) throw py::value_error("out is not contiguous in the order read");
    }
    velkor_embed::OrderedArray array;
    {
        // The scope ends before any Python object is made. If the read throws, unwinding takes the
        // GIL back before pybind11 turns the exception into a Python one.
        py::gil_scoped_release unlocked;
        array = velkor_embed::readSegment(segment.opened, q);
    }
    if (!out.is_none()) return into;  // a zero-size array may have no data pointer
    return toNumpy(std::move(array));
}

}  // namespace

void defineSegmentCalls(py::module_& m)
{
    // Python has no constructor for this: a Segment comes from open_segment or openFileRecord. It
    // keeps the parsed headers, so many reads share one parse.
    py::class_<Segment>(m, "Segment", "One image segment of a file whose headers were read once.")
        .def_property_readonly("number", [](const Segment& s) { return s.opened.number; })
        .def_property_readonly("layout", [](const Segment& s) { return layoutDict(s.opened.layout); })
        .def(
            "extent",
            [](const Segment& s, int reduce) {
                // Declared outside the inner block so that it is filled without the GIL and still
                // there for the tuple, which needs the GIL.
                velkor_embed::ImageExtent e;
                {
                    py::gil_scoped_release unlocked;
                    e = velkor_embed::imageExtent(s.opened, reduce);
                }
                return py::make_tuple(e.rows, e.cols);
            },
            py::arg("reduce") = 0,
            "(rows, cols) a read counts in: the image's, or at reduce K its JPEG 2000 codestream's 1/2^K resolution.")
        .def(
            "tile_edges",
            [](const Segment& s, int reduce) {
                velkor_embed::ImageExtent e;
                {
                    py::gil_scoped_release unlocked;
                    e = velkor_embed::imageExtent(s.opened, reduce);
                }
                // Each list has one more entry than there are tiles along that axis: edges 0,
                // 1024, 1500 mean two tiles, the second covering 1024 to 1499.
                return py::make_tuple(e.rowEdges, e.colEdges);
            },
            py::arg("reduce"),
            "(row edges, column edges) of a JPEG 2000 image's tiles at reduce K >= 1: tile p spans "
            "[edges[p], edges[p + 1]).")
        .def_property_readonly("plain", [](const Segment& s) { return !s.opened.image().mask.present; })
        .def_property_readonly("stored_complex",
                               [](const Segment& s) { return velkor_embed::isStoredComplex(s.opened.image()); })
        .def(
            "complex_bands",
            [](const Segment& s) {
                const nitf::ImageSegment& image = s.opened.image();
                const velkor_embed::ComplexBands c = velkor_embed::complexBandsOf(image);
                // A c16 sample is two 64-bit parts. Real bands of 64 bits pair up into one, and
                // 128 bits per pixel is already one; a PVTYPE C image with nbpp 64 counts both
                // parts in that figure, so it is c8.
                const bool wide = image.nbpp == 128 || (image.pvtype == "R" && image.nbpp == 64);
                return py::make_tuple(c.count, wide ? "c16" : "c8");
            },
            "(complex bands, 'c8' or 'c16') of a complex read; read:complexBands when the bands make no pairs.")
        .def(
            "check_present",
            [](const Segment& s) { nitf::checkDataPresent(s.opened.image(), s.opened.headers->file.fileSize); },
            "nitf:truncated when the file ends before the image's last block.")
        .def(
            "record",
            [](const Segment& s, bool allowTruncated) {
                const nitf::ImageSegment& image = s.opened.image();
                // The braces fill ReadExpectation in the order its members are declared, so the
                // two must change together. The needed end is that of the whole image, not of one
                // chunk, and openSegment ignores it when truncation is allowed.
                return expectationTuple({s.opened.path, s.opened.headers->identity, nitf::requiredDataEnd(image),
                                         allowTruncated, image.number});
            },
            py::arg("allow_truncated") = false,
            "What a later read (a dask chunk's) checks the file against: a plain tuple that pickles.");
    // Images count from 1, which is why openFileRecord passes k + 1. Without a record, the
    // identity found at this open is the one kept.
    m.def("open_segment", &openSegment, py::arg("path"), py::arg("image") = 1, py::arg("record") = py::none(),
          "Reads the headers and opens one image segment (its refusal raised here); with `record` (from "
          "Segment.record), reads check the file against that record.");
    // pybind11 pairs these names with readSegment's parameters by position, so a parameter added
    // or moved there needs the same change here. The defaults exist only in this list.
    m.def("read", &readSegment, py::arg("segment"), py::arg("rows"), py::arg("cols"), py::arg("bands"),
          py::arg("order") = "F", py::arg("byteorder") = "native", py::arg("allow_truncated") = false,
          py::arg("apply_lut") = false, py::arg("threads") = 0, py::arg("stripe_bytes") = 0, py::arg("complex") = false,
          py::arg("reduce") = 0, py::arg("out") = py::none(),
          "Reads (start, step, count) rows and columns of the segment, the 0-based bands (empty: every band), "
          "in memory order F, C or bands; complex=True joins band pairs into complex samples (bands then "
          "count pairs), as a PVTYPE C image always is; into `out` (a numpy array, checked by the caller) when "
          "given.");
}

}  // namespace velkor_python
