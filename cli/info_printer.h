// cli/info_printer.h
//
// `velkor info`'s text page: the file's classification first, then each
// image's, then per file and per image what an analyst checks (titles,
// dates, originator, footprint corners, bands, comments, TREs, the mask
// table), the block layout and whether `read` can read each image, and the
// other segments. The JSON is the embedding layer's description of the file;
// the page is rendered from the same records (describe/describe.h), one
// segment at a time.
// A reader would get wrong: every byte of the page is printable ASCII or a
// newline; header text shows other bytes as \xNN, and so does the path.
#pragma once

#include <ostream>
#include <string>

#include "nitf/header.h"

namespace velkor_cli {

// The page of the file at `path` whose headers are `file`. `verbose` adds
// raw TRE bytes, RPC coefficients and LUT tables.
void printInfoText(std::ostream& out, const std::string& path, const nitf::NitfFile& file, bool verbose = false);

}  // namespace velkor_cli
