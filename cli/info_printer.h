// cli/info_printer.h
//
// `velkor info`: every image segment of a file with what a person checks
// first (size, bands, bits, pixel type, interleave, blocks, compression) and
// whether `read` can read it. The JSON is the embedding layer's description
// of the file; the text page is rendered from that same record.
// Relies on: embed/describe.h, nlohmann-json.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace velkor_cli {

// `record` is what velkor_embed::describeFile returns.
void printInfoText(std::ostream& out, const nlohmann::ordered_json& record);

}  // namespace velkor_cli
