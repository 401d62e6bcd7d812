// nitf/write_internal.h
//
// Pieces of the writer shared by its files: the image subheader and the NM
// mask table as byte strings.
#pragma once

#include <cstdint>
#include <string>

#include "nitf/writer.h"

namespace nitf::detail {

std::string imageSubheader(const ImageToWrite& image, WriteVersion version, int displayLevel);
uint64_t maskTableBytes(const ImageToWrite& image);
std::string maskTable(const ImageToWrite& image);

}  // namespace nitf::detail
