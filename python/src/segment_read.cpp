// python/src/segment_read.cpp
//
// See segment_read.h. The headers are read and the read itself runs with the
// GIL released; the checks in between hold it.
// Relies on: embed/block_runs.h, embed/lut.h, nitf/header.h,
// embed/file_identity.h, python/src/module_call.h.
#include "python/src/segment_read.h"

#include "embed/block_runs.h"
#include "embed/file_identity.h"
#include "embed/lut.h"
#include "host/layout_contract.h"
#include "nitf/header.h"
#include "python/src/read_expectation.h"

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
                      bool allowTruncated, bool applyLut, py::handle expected)
{
    const velkor_embed::RecordedNitf recorded = [&] {
        py::gil_scoped_release unlocked;  // a large block mask takes a while to read
        return velkor_embed::readNitfRecorded(path);
    }();
    const nitf::NitfFile& file = recorded.file;
    const nitf::ImageSegment& segment = nitf::imageNumber(file, image);
    nitf::layoutFor(path, segment);  // the segment's refusal, when it has one
    if (!allowTruncated) nitf::checkDataPresent(segment, file.fileSize);
    const velkor_embed::ColourTables colours = velkor_embed::colourTablesOf(segment);
    if (applyLut && colours.count == 0)
        throw nitf::Error(
            "nitf:lut", "image " + std::to_string(image) + ": apply_lut needs an image of one band with lookup tables");
    const velkor_embed::AxisRange rowAxis = axisOf(rows), colAxis = axisOf(cols);
    const velkor_embed::ReadExpectation check =
        expected.is_none() ? velkor_embed::ReadExpectation{path, recorded.identity, nitf::requiredDataEnd(segment),
                                                           allowTruncated, segment.number}
                           : expectationFrom(expected);
    velkor_embed::ModuleOutput output;
    {
        py::gil_scoped_release unlocked;
        output = velkor_embed::readSegmentRegion(path, segment, rowAxis, colAxis);
        velkor_embed::checkFileUnchanged(check);  // zeros for missing bytes are no data
        if (applyLut) output = velkor_embed::applyColourTables(output, colours);
    }
    return outputToNumpy(output, order);
}

}  // namespace velkor_python
