// python/src/pixel_map_call.cpp
//
// See pixel_map_call.h.
#include "python/src/pixel_map_call.h"

#include <pybind11/stl.h>

#include <stdexcept>

#include "geo/geotiff_writer.h"
#include "geo/map_coordinates.h"
#include "python/src/segment_call.h"

namespace py = pybind11;
using velkor_embed::geotiff::PixelMap;
using velkor_embed::geotiff::Point;

namespace velkor_python {
namespace {

// Works from the headers the Segment already holds and its image number. The image's row and
// column counts go into the map along with the footprint and the RPC.
PixelMap pixelMapOfSegment(const Segment& segment)
{
    const velkor_embed::GeoTiffSource source =
        velkor_embed::geoTiffSourceOf(segment.opened.path, segment.opened.headers->file, segment.opened.number);
    return velkor_embed::geotiff::pixelMapOf(source.footprint, source.rpc, source.image->nrows, source.image->ncols);
}

const char* kindName(PixelMap::Kind kind)
{
    switch (kind) {
    case PixelMap::Kind::Transform: return "transform";
    case PixelMap::Kind::Rpc: return "rpc";
    case PixelMap::Kind::Gcps: return "gcps";
    // None leaves the switch for the shared return, as would a value outside the enumerators. With
    // no default label, a compiler can warn when a new Kind has no case here.
    case PixelMap::Kind::None: break;
    }
    return "none";
}

using Pairs = std::pair<std::vector<double>, std::vector<double>>;

// Each (a[k], b[k]) through `convert`.
template <typename Convert>
Pairs convertAll(const std::vector<double>& a, const std::vector<double>& b, Convert convert)
{
    // The loop indexes b by a's length, so three cols with two rows would run past the end of b.
    // pybind11 raises this as ValueError; two empty lists pass and give two empty lists.
    if (a.size() != b.size())
        throw std::invalid_argument("the two coordinate lists differ in length: " + std::to_string(a.size()) + " and " +
                                    std::to_string(b.size()));
    Pairs out;
    out.first.reserve(a.size()), out.second.reserve(a.size());
    for (size_t k = 0; k < a.size(); ++k) {
        // The first list is x and the second y, going in and coming out. For ground_of, cols {0.5}
        // and rows {2.5} make Point{0.5, 2.5}, the centre of the pixel at column 0, row 2. An
        // exception at one point drops the whole result.
        const Point p = convert(Point{a[k], b[k]});
        out.first.push_back(p.x), out.second.push_back(p.y);
    }
    return out;
}

}  // namespace

void definePixelMapCalls(py::module_& m)
{
    // No constructor is registered: Python gets a PixelMap from pixel_map and hands it back to the
    // calls below.
    py::class_<PixelMap>(m, "PixelMap", "An image's map between pixels and ground (geotransform, RPC or GCPs).")
        .def_property_readonly("kind", [](const PixelMap& p) { return kindName(p.kind); })
        .def_property_readonly("epsg", [](const PixelMap& p) { return p.epsg; });
    m.def("pixel_map", &pixelMapOfSegment, py::arg("segment"), "The map of an opened image segment.");
    m.def(
        "ground_of",
        [](const PixelMap& p, const std::vector<double>& cols, const std::vector<double>& rows, double height) {
            // One height serves the whole list. Capturing by reference is sound because convertAll
            // calls the lambda before it returns and does not keep it.
            return convertAll(cols, rows, [&](Point q) { return velkor_embed::geotiff::groundOf(p, q, height); });
        },
        py::arg("map"), py::arg("cols"), py::arg("rows"), py::arg("height"),
        "Ground (xs, ys) of pixel-is-area positions (cols, rows).");
    m.def(
        "pixel_of",
        [](const PixelMap& p, const std::vector<double>& xs, const std::vector<double>& ys, double height) {
            return convertAll(xs, ys, [&](Point q) { return velkor_embed::geotiff::pixelOf(p, q, height); });
        },
        py::arg("map"), py::arg("xs"), py::arg("ys"), py::arg("height"),
        "Pixel-is-area positions (cols, rows) of ground positions (xs, ys).");
    m.def(
        "window_of_bounds",
        [](const PixelMap& p, const std::array<double, 4>& bounds, const std::string& crs, double height) {
            const auto w = velkor_embed::geotiff::windowOfBounds(p, bounds, crs, height);
            // Rows come before columns here, while ground_of and pixel_of put the column first.
            return std::array<uint32_t, 4>{w.rowStart, w.rowStop, w.colStart, w.colStop};
        },
        py::arg("map"), py::arg("bounds"), py::arg("crs"), py::arg("height"),
        "(row_start, row_stop, col_start, col_stop) of the pixels the area (west, south, east, north) meets.");
}

}  // namespace velkor_python
