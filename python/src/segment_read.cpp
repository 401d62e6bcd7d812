// python/src/segment_read.cpp
//
// See segment_read.h. The headers are parsed and checked with the GIL held;
// the read itself runs with it released.
// Relies on: embed/block_runs.h, embed/lut.h, nitf/header.h,
// python/src/module_call.h.
#include "python/src/segment_read.h"

#include "embed/block_runs.h"
#include "embed/lut.h"
#include "nitf/header.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

velkor_embed::AxisRange axisOf(const py::dict& axis)
{
    velkor_embed::AxisRange a;
    // velkor._region gives whole numbers inside the image, as floats.
    a.start = static_cast<uint32_t>(axis["start"].cast<double>());
    a.incr = static_cast<uint32_t>(axis["incr"].cast<double>());
    a.stop = static_cast<uint32_t>(axis["stop"].cast<double>());
    return a;
}

}  // namespace

py::array readSegment(const std::string& path, int image, py::dict rows, py::dict cols, ByteOrder order,
                      bool allowTruncated, bool applyLut)
{
    const nitf::NitfFile file = nitf::readNitf(path);
    const nitf::ImageSegment& segment = nitf::imageNumber(file, image);
    nitf::layoutFor(path, segment);  // the segment's refusal, when it has one
    if (!allowTruncated) nitf::checkDataPresent(segment, file.fileSize);
    const velkor_embed::ColourTables colours = velkor_embed::colourTablesOf(segment);
    if (applyLut && colours.count == 0)
        throw nitf::Error("nitf:lut", "image " + std::to_string(image) +
                                          ": apply_lut needs an image of one band with lookup tables");
    const velkor_embed::AxisRange rowAxis = axisOf(rows), colAxis = axisOf(cols);
    velkor_embed::ModuleOutput output;
    {
        py::gil_scoped_release unlocked;
        output = velkor_embed::readSegmentRegion(path, segment, rowAxis, colAxis);
        if (applyLut) output = velkor_embed::applyColourTables(output, colours);
    }
    return outputToNumpy(output, order);
}

}  // namespace velkor_python
