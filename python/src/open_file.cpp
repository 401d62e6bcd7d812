// python/src/open_file.cpp
//
// See open_file.h. Text that is not UTF-8 is replaced, as `info --json`
// replaces it, so a strange header never stops the open.
// Relies on: describe/describe.h, nitf/header.h, nitf/error.h.
#include "python/src/open_file.h"

#include <nlohmann/json.hpp>

#include "describe/describe.h"
#include "embed/file_identity.h"
#include "host/layout_contract.h"
#include "nitf/error.h"
#include "nitf/header.h"
#include "python/src/read_expectation.h"
#include "python/src/segment_call.h"

namespace py = pybind11;

namespace velkor_python {

py::tuple openFileRecord(const std::string& path)
{
    std::shared_ptr<const velkor_embed::RecordedNitf> recorded;
    {
        py::gil_scoped_release unlocked;  // a large mask table takes a while: other threads run meanwhile
        recorded = std::make_shared<const velkor_embed::RecordedNitf>(velkor_embed::readNitfRecorded(path));
    }
    const nitf::NitfFile& file = recorded->file;
    py::list expectations;
    py::list segments;  // each readable image opened from these headers, for its reads
    const nlohmann::ordered_json description = velkor_embed::describeFile(path, file);
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    for (size_t k = 0; k < file.images.size(); ++k) {
        const nitf::ImageSegment& segment = file.images[k];
        nlohmann::ordered_json image;
        image["description"] = description.at("images").at(k);
        image["layout"] = nullptr;
        image["refusal"] = nullptr;
        image["truncation"] = nullptr;
        try {
            image["layout"] = velkor_embed::layoutRecord(nitf::layoutFor(path, segment));
        } catch (const nitf::Error& e) {
            image["refusal"] = {e.identifier, e.what()};
        }
        if (!image["layout"].is_null()) {
            try {
                nitf::checkDataPresent(segment, file.fileSize);
            } catch (const nitf::Error& e) {
                image["truncation"] = {e.identifier, e.what()};
            }
            velkor_embed::ReadExpectation expected{path, recorded->identity, nitf::requiredDataEnd(segment), false,
                                                   segment.number};
            py::tuple strict = expectationTuple(expected);
            expected.allowTruncated = true;
            expectations.append(py::make_tuple(strict, expectationTuple(expected)));
            segments.append(py::cast(Segment{velkor_embed::openSegment(recorded, segment.number)}));
        } else {
            expectations.append(py::none());
            segments.append(py::none());
        }
        images.push_back(std::move(image));
    }
    return py::make_tuple(
        nlohmann::ordered_json{{"images", images}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        expectations, segments);
}

}  // namespace velkor_python
