// python/src/nitf_info.cpp
//
// See nitf_info.h. Key names are those of the layout fields for the layout,
// and short lower-case names of the header fields for the facts.
// Relies on: nitf/header.h, pybind11.
#include "python/src/nitf_info.h"

#include "nitf/header.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

py::dict layoutDict(const nitf::Layout& l)
{
    py::dict d;
    d["filename"] = l.filename;
    d["imageWidth"] = l.imageWidth;
    d["imageHeight"] = l.imageHeight;
    d["samplesPerPixel"] = l.samplesPerPixel;
    d["bitsPerSample"] = l.bitsPerSample;
    d["planarConfiguration"] = l.planarConfiguration;
    d["offsetStart"] = l.offsetStart;
    d["tileWidth"] = l.tileWidth;
    d["tileHeight"] = l.tileHeight;
    d["pixelType"] = l.pixelType;
    return d;
}

py::dict segmentDict(const std::string& path, const nitf::NitfFile& file, const nitf::ImageSegment& s)
{
    py::dict d;
    d["number"] = s.number;
    d["iid1"] = s.iid1;
    d["iid2"] = s.iid2;
    d["rows"] = s.nrows;
    d["cols"] = s.ncols;
    d["bands"] = s.bands;
    d["nbpp"] = s.nbpp;
    d["abpp"] = s.abpp;
    d["pjust"] = std::string(1, s.pjust);
    d["pvtype"] = s.pvtype;
    d["irep"] = s.irep;
    d["icat"] = s.icat;
    d["imode"] = std::string(1, s.imode);
    d["ic"] = s.ic;
    d["block_width"] = nitf::blockWidth(s);
    d["block_height"] = nitf::blockHeight(s);
    d["blocks_per_row"] = s.nbpr;
    d["blocks_per_column"] = s.nbpc;
    py::list comments;
    for (const auto& c : s.comments) comments.append(c);
    d["comments"] = comments;
    d["data_offset"] = s.dataOffset;
    d["data_length"] = s.dataLength;
    d["readable"] = s.readable;
    if (s.readable) {
        // Only raw data has a size to check the file against.
        d["missing_bytes"] = nitf::missingDataBytes(s, file.fileSize);
        d["refusal"] = py::none();
        d["layout"] = layoutDict(nitf::layoutFor(path, s));
    } else {
        py::dict refusal;
        refusal["identifier"] = s.refusal.identifier;
        refusal["message"] = s.refusal.message;
        d["refusal"] = refusal;
        d["layout"] = py::none();
        d["missing_bytes"] = py::none();
    }
    return d;
}

}  // namespace

py::list imageInfo(const std::string& path)
{
    const nitf::NitfFile file = nitf::readNitf(path);
    py::list images;
    for (const auto& s : file.images) images.append(segmentDict(path, file, s));
    return images;
}

py::dict layoutOf(const std::string& path, int image, bool allowTruncated)
{
    const nitf::NitfFile file = nitf::readNitf(path);
    const nitf::ImageSegment& segment = nitf::imageNumber(file, image);
    nitf::Layout layout = nitf::layoutFor(path, segment);
    if (!allowTruncated) nitf::checkDataPresent(segment, file.fileSize);
    return layoutDict(layout);
}

}  // namespace velkor_python
