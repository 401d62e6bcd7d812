// cli/info_printer.h
//
// `velkor info`: every image segment of a file with what a person checks
// first (size, bands, bits, pixel type, interleave, blocks, compression) and
// whether `read` can read it, as text or as JSON with the same facts.
// Relies on: nitf/header.h, nlohmann-json.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string>

#include "nitf/header.h"

namespace velkor_cli {

void printInfoText(std::ostream& out, const std::string& path, const nitf::NitfFile& file);

nlohmann::ordered_json infoJson(const std::string& path, const nitf::NitfFile& file);

}  // namespace velkor_cli
