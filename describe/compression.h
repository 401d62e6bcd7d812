// describe/compression.h
//
// The "compression" member of a compressed image's record: IC and COMRAT,
// whether velkor decodes it, where its blocks' streams lie, for JPEG what
// the first stream's header says (precision, components, sampling, restart
// interval), for bi-level the coding COMRAT names (1D, or 2D with K). Null
// for an uncompressed image.
// A reader would get wrong: the blocks of a C3 image are found by walking
// the whole image data, so describing one reads it; a walk or header that
// fails is described ("error"), never a failure of the description.
#pragma once

#include <string>

#include "describe/record.h"
#include "nitf/header.h"

namespace velkor_embed {

void addCompression(RecordBuilder& b, const std::string& path, const nitf::ImageSegment& s);

}  // namespace velkor_embed
