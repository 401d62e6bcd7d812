// embed/inputs.cpp
//
// See inputs.h.
#include "embed/inputs.h"

#include "host/layout_contract.h"

namespace velkor_embed {

// Builds the module's layout and region structures, and works out from the same layout how many
// bytes a region's read reaches.
hz::Array layoutInput(const nitf::Layout& l)
{
    hz::Array s = hz::makeStruct(1, {});
    // Each table entry has one null member pointer, and the number pointer decides whether a
    // scalar or a text is made.
    for (const LayoutField& f : kLayoutFields)
        hz::setField(*s, 0, f.name, f.number ? hz::makeScalar(l.*f.number) : hz::makeText(l.*f.text));
    return s;
}

hz::Array regionInput(const AxisRange& rows, const AxisRange& cols)
{
    hz::Array region = hz::makeStruct(2, {"start", "incr", "stop"});
    const AxisRange axes[2] = {rows, cols};
    for (size_t e = 0; e < 2; ++e) {
        hz::setField(*region, e, "start", hz::makeScalar(axes[e].start));
        hz::setField(*region, e, "incr", hz::makeScalar(axes[e].incr));
        hz::setField(*region, e, "stop", hz::makeScalar(axes[e].stop));
    }
    return region;
}

AxisRange rangeOf(const AxisPick& pick)
{
    // The product is taken in 64 bits before narrowing. Start 10, step 3 and count 4 give 19;
    // count must be at least 1, as 0 would wrap.
    const auto last = static_cast<uint32_t>(pick.start + uint64_t(pick.count - 1) * pick.step);
    return AxisRange{pick.start, pick.count > 1 ? pick.step : 1, last};
}

BlockStructure blockStructureOf(const nitf::Layout& layout)
{
    BlockStructure blocks;
    // An empty configuration is taken as mode B; otherwise the first character is the mode.
    blocks.mode = layout.planarConfiguration.empty() ? 'B' : layout.planarConfiguration[0];
    blocks.bitsPerSample = static_cast<uint64_t>(layout.bitsPerSample);
    blocks.bands = static_cast<uint64_t>(layout.samplesPerPixel);
    blocks.blockWidth = static_cast<uint64_t>(layout.tileWidth);
    blocks.blockHeight = static_cast<uint64_t>(layout.tileHeight);
    blocks.blocksAcross = ceilDivide(static_cast<uint64_t>(layout.imageWidth), blocks.blockWidth);
    blocks.blocksDown = ceilDivide(static_cast<uint64_t>(layout.imageHeight), blocks.blockHeight);
    return blocks;
}

uint64_t neededDataBytes(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols)
{
    // Only the stops matter, since the extent is measured from the start of the data.
    return readExtentBytes(blockStructureOf(layout), rows.stop, cols.stop);
}

}  // namespace velkor_embed
