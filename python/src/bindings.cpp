// python/src/bindings.cpp
//
// The extension module velkor._velkor: the low-level entry points that the
// Python package (python/velkor/) builds its API on. Every error of the
// module (velkor:, vekrol:), of the host runtime (hz:) and of the header
// reader (nitf:) leaves here as velkor.Error with its identifier.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "embed/pool.h"
#include "host/identified_error.h"
#include "python/src/geotiff_call.h"
#include "python/src/module_call.h"
#include "python/src/nitf_info.h"
#include "python/src/open_file.h"
#include "python/src/pixel_map_call.h"
#include "python/src/segment_call.h"
#include "python/src/sicd_call.h"
#include "runtime/host_runtime.h"

namespace py = pybind11;
using namespace velkor_python;

namespace {

// Does not return: it builds the Python exception, sets it as the thread's current error and
// throws error_already_set, which takes that error out of the thread state again. The caller must
// therefore restore it before handing control back to Python. Needs the GIL.
[[noreturn]] void raiseVelkorError(const std::string& identifier, const std::string& message)
{
    // velkor.Error lives in Python so that it pickles by name (Dask sends
    // errors from worker processes back to the client).
    // A message can quote a file name that is not UTF-8: its bytes show as \xNN.
    const py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(message.data(), py::ssize_t(message.size()), "backslashreplace"));
    // A null result means the decoding itself failed and left a Python error set; that error
    // travels on instead of a null text reaching error_for.
    if (!text) throw py::error_already_set();
    const py::object error = py::module_::import("velkor._error").attr("error_for")(identifier, text);
    // The type is read from the object, so whichever class error_for picks for the identifier is
    // the one raised.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Only IdentifiedError is handled here. Any other exception leaves through the rethrow, and
// pybind11 offers it to the next translator, so a py::value_error still becomes ValueError. A null
// pointer does nothing.
void translateErrors(std::exception_ptr p)
{
    try {
        if (p) std::rethrow_exception(p);
    } catch (const velkor::IdentifiedError& e) {  // the host's and the header reader's
        try {
            raiseVelkorError(e.identifier, e.what());
        } catch (py::error_already_set& set) {
            // pybind11 expects a translator that returns to have set the Python error. This also
            // covers a failure inside raiseVelkorError, such as velkor._error not importing: that
            // error is then what Python sees.
            set.restore();
        }
    }
}

}  // namespace

PYBIND11_MODULE(_velkor, m)
{
    m.doc() = "Low-level entry points of velkor; use the functions of the velkor package.";
    // pybind11 tries the translator registered last first, so this one sees an exception before
    // the built-in translator can turn it into a general Python error.
    py::register_exception_translator(translateErrors);
    defineSegmentCalls(m);
    definePixelMapCalls(m);
    defineSicdCalls(m);

    m.def("set_module_path", &setModulePath, py::arg("path"),
          "Sets the module file loaded by the first call (ignored once it is loaded).");
    m.def(
        "call",
        [](py::object layout, py::object region, const std::string& byteorder, const std::string& stored) {
            // The two strings are parsed before callModule is entered, so a misspelt order raises
            // ValueError before the module is loaded or an input converted.
            return callModule(layout, region, byteOrderOf(byteorder, stored));
        },
        py::arg("layout"), py::arg("region") = py::none(), py::arg("byteorder") = "native", py::arg("stored") = "big",
        "Calls the module with these inputs; returns its output as a Fortran-ordered array.");
    m.def("info", &fileInfo, py::arg("path"), "The description of a NITF file, as velkor info --json gives it.");
    m.def(
        "dtype_for",
        [](double bits, double pixelType, const std::string& byteorder, const std::string& stored) {
            // With 16 bits, "file" and "big" give a big-endian dtype, while "native" gives the
            // machine's order whatever `stored` says. `stored` is still parsed under "native", so
            // a wrong word there raises ValueError too.
            return dtypeFor(bits, pixelType, byteOrderOf(byteorder, stored));
        },
        py::arg("bits_per_sample"), py::arg("pixel_type"), py::arg("byteorder") = "native", py::arg("stored") = "big",
        "The dtype of the module's output for this depth and type, or None.");
    // The names are matched to writeGeoTiff's parameters by position alone. Swapping two of the
    // same type, such as planar and cog, would still compile, so a change of order must be made in
    // both places.
    m.def("write_geotiff", &writeGeoTiff, py::arg("segment"), py::arg("output"), py::arg("rows"), py::arg("cols"),
          py::arg("bands"), py::arg("tile"), py::arg("compress"), py::arg("planar"), py::arg("cog"),
          py::arg("overview_resampling"), py::arg("complex") = false,
          "Writes a region of an image segment as a tiled GeoTIFF (or COG), atomically; Ctrl-C stops it.");
    m.def("gdal_items", &gdalItems, py::arg("segment"),
          "The image's NITF_* items under GDAL's names: a list of (name, value).");
    // No `complex` argument here: writeSicdGeoTiff always asks for complex samples.
    m.def("write_sicd_geotiff", &writeSicdGeoTiff, py::arg("sicd"), py::arg("output"), py::arg("rows"), py::arg("cols"),
          py::arg("bands"), py::arg("tile"), py::arg("compress"), py::arg("planar"), py::arg("cog"),
          py::arg("overview_resampling"),
          "Writes a region of a SICD joined over its segments as a GeoTIFF (or COG) of complex samples.");
    m.def("open_file", &openFileRecord, py::arg("path"),
          "One parse of a file: (each image's description, layout or refusal as dicts; "
          "a Segment of each readable image).");
    m.def(
        "set_threads", [](size_t n) { velkor_embed::setPoolThreads(n); }, py::arg("n"),
        "Module instances reading at once (0: $VELKOR_THREADS, else the usable cores up to 8).");
    // Passing the returned size back in restores the earlier setting. The GeoTIFF writes run on
    // another thread, and runInterruptibly carries this size over to it.
    m.def(
        "set_call_threads", [](size_t n) { return velkor_embed::setCallThreads(n); }, py::arg("n"),
        "This thread's size for its next calls (0: the pool's); returns the one it replaces.");
    // A plain number copied at import; assigning to it from Python does not move the limit. The
    // two functions below are evaluated at each call instead.
    m.attr("MAX_THREADS") = velkor_embed::kMaxThreads;
    m.def("threads", &velkor_embed::poolThreads, "Module instances reading at once now.");
    m.def("live_host_blocks", &hz::liveHostBlocks,
          "Host allocations held right now (0 between calls unless something leaked).");
}
