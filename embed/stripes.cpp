// embed/stripes.cpp
//
// See stripes.h.
#include "embed/stripes.h"

#include <algorithm>

namespace velkor_embed {

std::vector<AxisStripe> planStripes(const AxisRange& axis, uint64_t blockSide, uint64_t bytesPerPosition,
                                    uint64_t stripeBytes)
{
    const uint64_t side = blockSide ? blockSide : 1;
    const uint64_t perBlock = std::max<uint64_t>(1, side / axis.incr) * std::max<uint64_t>(1, bytesPerPosition);
    const uint64_t span = side * std::max<uint64_t>(1, stripeBytes / perBlock);  // image positions per stripe
    std::vector<AxisStripe> stripes;
    const uint64_t count = axis.count();
    for (uint64_t k = 0; k < count;) {
        // The stripe holding output position k ends where its group of
        // blocks ends; the next stripe starts at the next output position.
        const uint64_t at = axis.start + k * uint64_t(axis.incr);
        const uint64_t end = (at / span + 1) * span;  // first image position past the stripe
        const uint64_t last = std::min<uint64_t>(count - 1, (end - 1 - axis.start) / axis.incr);
        const auto stop = static_cast<uint32_t>(axis.start + last * uint64_t(axis.incr));
        stripes.push_back(
            {static_cast<uint32_t>(k), AxisRange{static_cast<uint32_t>(at), last > k ? axis.incr : 1, stop}});
        k = last + 1;
    }
    return stripes;
}

}  // namespace velkor_embed
