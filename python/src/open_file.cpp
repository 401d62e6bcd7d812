// python/src/open_file.cpp
//
// See open_file.h. Everything but the Python objects is made with the GIL
// released: the header read, each image's description, layout, refusal
// and read records; the objects are made from those after, straight from
// the records (no JSON text between).
#include "python/src/open_file.h"

#include <memory>
#include <optional>
#include <vector>

#include "describe/describe.h"
#include "embed/file_identity.h"
#include "host/layout_contract.h"
#include "nitf/error.h"
#include "nitf/header.h"
#include "python/src/nitf_info.h"
#include "python/src/segment_call.h"

namespace py = pybind11;

namespace velkor_python {
namespace {

struct ImageRecord {
    velkor_embed::Record description;
    std::optional<velkor_embed::Record> layout;
    std::optional<nitf::Error> refusal;
    std::optional<nitf::Error> truncation;
};

py::object errorPair(const std::optional<nitf::Error>& e)
{
    if (!e) return py::none();
    const std::string message = e->what();
    // A message can quote a path that is not UTF-8: its bytes show as \xNN.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), py::ssize_t(message.size()), "backslashreplace");
    if (!text) throw py::error_already_set();
    py::list pair;
    pair.append(py::str(e->identifier));
    pair.append(py::reinterpret_steal<py::object>(text));
    return pair;
}

std::vector<ImageRecord> describeImages(const std::string& path, const velkor_embed::RecordedNitf& recorded)
{
    const nitf::NitfFile& file = recorded.file;
    std::vector<ImageRecord> images;
    images.reserve(file.images.size());
    for (size_t k = 0; k < file.images.size(); ++k) {
        const nitf::ImageSegment& segment = file.images[k];
        ImageRecord image{velkor_embed::describeImage(path, file, k), {}, {}, {}};
        try {
            image.layout = velkor_embed::layoutRecord(nitf::layoutFor(path, segment));
        } catch (const nitf::Error& e) {
            image.refusal = e;
        }
        if (image.layout) {
            try {
                nitf::checkDataPresent(segment, file.fileSize);
            } catch (const nitf::Error& e) {
                image.truncation = e;
            }
        }
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace

py::tuple openFileRecord(const std::string& path)
{
    std::shared_ptr<const velkor_embed::RecordedNitf> recorded;
    std::vector<ImageRecord> images;
    {
        py::gil_scoped_release unlocked;  // the headers and their description take a while: other threads run
        recorded = std::make_shared<const velkor_embed::RecordedNitf>(velkor_embed::readNitfRecorded(path));
        images = describeImages(path, *recorded);
    }
    py::list records;
    py::list segments;  // each readable image opened from these headers, for its reads
    for (size_t k = 0; k < images.size(); ++k) {
        ImageRecord& image = images[k];
        py::dict record;
        record["description"] = toPython(image.description);
        image.description = {};  // each record goes once it is converted
        record["layout"] = image.layout ? toPython(*image.layout) : py::none();
        record["refusal"] = errorPair(image.refusal);
        record["truncation"] = errorPair(image.truncation);
        records.append(record);
        if (image.layout) segments.append(py::cast(Segment{velkor_embed::openSegment(recorded, int(k) + 1)}));
        else segments.append(py::none());
    }
    return py::make_tuple(records, segments);
}

}  // namespace velkor_python
