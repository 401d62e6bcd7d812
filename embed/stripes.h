// embed/stripes.h
//
// Splitting the positions of one axis into stripes of whole blocks: the
// split reads of the pool cut the columns, the ordered reads cut the rows,
// and the tool's striped .npy writer cuts the columns again, all with this
// one planner, so no block is read by two stripes.
// A reader would get wrong: a stripe's range is the module's inclusive
// range of the positions it takes, so a stripe of one position has incr 1
// whatever the axis's step.
#pragma once

#include <cstdint>
#include <vector>

#include "embed/inputs.h"

namespace velkor_embed {

struct AxisStripe {
    uint32_t firstOutput = 0;  // the output index of the stripe's first position
    AxisRange range;           // the stripe's positions, in image coordinates
};

// Groups the positions of `axis` into stripes of whole blocks (`blockSide`
// image positions each along this axis) holding about `stripeBytes` of
// output each, `bytesPerPosition` being the output bytes of one position;
// every stripe holds at least one block.
std::vector<AxisStripe> planStripes(const AxisRange& axis, uint64_t blockSide, uint64_t bytesPerPosition,
                                    uint64_t stripeBytes);

}  // namespace velkor_embed
