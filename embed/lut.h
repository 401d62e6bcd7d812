// embed/lut.h
//
// The colours of an image with lookup tables: the LUTs of its one band
// (IREP=RGB/LUT gives three, red, green and blue; a single band may carry
// one or more) applied to the module's output, one output band per table,
// each an 8-bit LUT entry. This is what `--apply-lut` and Python's
// apply_lut=True return and what the tool's picture of such an image shows.
// A sample value at or past the table's NELUT entries (or a negative one)
// never reads past the table: it maps to 0 in every output band, the value
// an entry the table does not give reads as.
// A reader would get wrong: the index is the sample's stored value, so a
// 1-bit image indexes entries 0 and 1, and a 16-bit one up to 65535.
#pragma once

#include <cstdint>
#include <vector>

#include "embed/call.h"
#include "nitf/header.h"

namespace velkor_embed {

// The tables of an image: `count` tables of `entries` bytes, table after table.
struct ColourTables {
    unsigned count = 0;
    unsigned entries = 0;
    std::vector<uint8_t> bytes;
};

// The tables the image is coloured by; count 0 when it has none (more than
// one band, or a band without LUTs).
ColourTables colourTablesOf(const nitf::ImageSegment& image);

// `indices` (one band of logical or integer samples) through the tables:
// uint8 of shape rows x cols x tables.count. Throws nitf:lut when the image
// has no tables or its samples are not integers; the input is left as it is.
ModuleOutput applyColourTables(const ModuleOutput& indices, const ColourTables& tables);

}  // namespace velkor_embed
