// cli/needed_data.cpp
//
// See needed_data.h. Blocks are numbered in file order, block row by block
// row, so the last block read is the one holding the last wanted row and
// the last wanted column.
// Relies on: nitf/header.h, host/layout_contract.h.
#include "cli/needed_data.h"

#include <string>

#include "host/layout_contract.h"

namespace velkor_cli {

uint64_t neededDataBytes(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols)
{
    BlockStructure blocks;
    blocks.mode = layout.planarConfiguration.empty() ? 'B' : layout.planarConfiguration[0];
    blocks.bitsPerSample = static_cast<uint64_t>(layout.bitsPerSample);
    blocks.bands = static_cast<uint64_t>(layout.samplesPerPixel);
    blocks.blockWidth = static_cast<uint64_t>(layout.tileWidth);
    blocks.blockHeight = static_cast<uint64_t>(layout.tileHeight);
    blocks.blocksAcross = ceilDivide(static_cast<uint64_t>(layout.imageWidth), blocks.blockWidth);
    blocks.blocksDown = ceilDivide(static_cast<uint64_t>(layout.imageHeight), blocks.blockHeight);
    return readExtentBytes(blocks, rows.stop, cols.stop);
}

void checkRegionPresent(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols, uint64_t fileSize,
                        int imageNumber)
{
    const auto offset = static_cast<uint64_t>(layout.offsetStart);
    const uint64_t end = sizeSum(offset, neededDataBytes(layout, rows, cols));
    if (end <= fileSize) return;
    throw nitf::Error("nitf:truncated",
                      "image " + std::to_string(imageNumber) + ": the blocks this read needs end at byte " +
                          std::to_string(end) + ", but the file ends at " + std::to_string(fileSize) + ": " +
                          std::to_string(end - fileSize) +
                          " bytes are missing (--allow-truncated reads them as zeros)");
}

}  // namespace velkor_cli
