// cli/info_printer.h
//
// `velkor info`'s text page: the file's classification first, then each
// image's, then per file and per image what an analyst checks (titles,
// dates, originator, footprint corners, bands, comments, TREs, the mask
// table), the block layout and whether `read` can read each image, and the
// other segments. The JSON is the embedding layer's description of the file;
// the page is rendered from that same record.
// Relies on: describe/describe.h, nlohmann-json.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace velkor_cli {

// `record` is what velkor_embed::describeFile returns. `verbose` adds raw
// TRE bytes, RPC coefficients and LUT tables.
void printInfoText(std::ostream& out, const nlohmann::ordered_json& record, bool verbose = false);

}  // namespace velkor_cli
