// python/src/open_file.cpp
//
// See open_file.h. Text that is not UTF-8 is replaced, as `info --json`
// replaces it, so a strange header never stops the open.
// Relies on: embed/describe.h, nitf/header.h, nitf/error.h.
#include "python/src/open_file.h"

#include <nlohmann/json.hpp>

#include "embed/describe.h"
#include "nitf/error.h"
#include "nitf/header.h"

namespace velkor_python {

std::string openFileRecord(const std::string& path)
{
    const nitf::NitfFile file = nitf::readNitf(path);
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
            nitf::checkDataPresent(segment, file.fileSize);
        } catch (const nitf::Error& e) {
            (image["layout"].is_null() ? image["refusal"] : image["truncation"]) = {e.identifier, e.what()};
        }
        images.push_back(std::move(image));
    }
    return nlohmann::ordered_json{{"images", images}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velkor_python
