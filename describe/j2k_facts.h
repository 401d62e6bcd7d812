// describe/j2k_facts.h
//
// The "j2k" member of a JPEG 2000 image's compression record: what the
// codestream's main header says (for M8 the first present block's), the
// levels a reduced read can take with the size of each, and the tiles.
// A reader would get wrong: "levels" counts decomposition levels, so a
// read may take reduce 0 to levels, one more resolution than GDAL lists
// as overviews.
#pragma once

#include <string>

#include "codec/j2k_read.h"
#include "describe/record.h"

namespace velkor_embed {

void addJ2kFacts(RecordBuilder& b, const nitf::ImageSegment& s, const velkor_codec::J2kIndex& index);

}  // namespace velkor_embed
