// cli/png_writer.h
//
// Writes a Picture as an 8-bit grey or RGB PNG, or a 1-bit one for a
// black-and-white picture.
#pragma once

#include <cstdint>
#include <string>

#include "cli/picture.h"

namespace velkor_cli {

// Failure "cli:png" when a picture of `height` x `width` cannot be a PNG
// (empty, or wider or taller than libpng writes); checked before a read.
void checkPngSize(uint64_t height, uint64_t width);

// Failure "cli:outputFile" when the file cannot be written, "cli:png" when
// libpng refuses the picture (checkPngSize first).
void writePng(const std::string& path, const Picture& picture);

}  // namespace velkor_cli
