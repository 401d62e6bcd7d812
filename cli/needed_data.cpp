// cli/needed_data.cpp
//
// See needed_data.h. Blocks are numbered in file order, block row by block
// row, so the last block read is the one holding the last wanted row and
// the last wanted column.
// Relies on: nitf/header.h, nitf/checked_math.h.
#include "cli/needed_data.h"

#include <string>

#include "nitf/checked_math.h"

namespace velkor_cli {

using nitf::addSat;
using nitf::bitsToBytes;
using nitf::ceilDiv;
using nitf::mulSat;

uint64_t neededDataBytes(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols)
{
    const auto width = static_cast<uint64_t>(layout.imageWidth);
    const auto height = static_cast<uint64_t>(layout.imageHeight);
    const auto bands = static_cast<uint64_t>(layout.samplesPerPixel);
    const auto bits = static_cast<uint64_t>(layout.bitsPerSample);
    const auto tileWidth = static_cast<uint64_t>(layout.tileWidth);
    const auto tileHeight = static_cast<uint64_t>(layout.tileHeight);
    if (tileWidth == 0 || tileHeight == 0 || bands == 0) return 0;

    const uint64_t blocksAcross = ceilDiv(width, tileWidth);
    const uint64_t blockCount = mulSat(blocksAcross, ceilDiv(height, tileHeight));
    const uint64_t lastBlock = addSat(mulSat(rows.stop / tileHeight, blocksAcross), cols.stop / tileWidth);
    const uint64_t bandBlockBytes = bitsToBytes(mulSat(mulSat(bits, tileWidth), tileHeight));

    switch (layout.planarConfiguration.empty() ? 'B' : layout.planarConfiguration[0]) {
    case 'S':
        return mulSat(addSat(mulSat(bands - 1, blockCount), addSat(lastBlock, 1)), bandBlockBytes);
    case 'R': {
        const uint64_t blockBytes = mulSat(mulSat(tileHeight, bands), bitsToBytes(mulSat(bits, tileWidth)));
        return mulSat(addSat(lastBlock, 1), blockBytes);
    }
    default:  // B and P: all bands of a block together
        return mulSat(addSat(lastBlock, 1), mulSat(bands, bandBlockBytes));
    }
}

void checkRegionPresent(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols, uint64_t fileSize,
                        int imageNumber)
{
    const auto offset = static_cast<uint64_t>(layout.offsetStart);
    const uint64_t end = addSat(offset, neededDataBytes(layout, rows, cols));
    if (end <= fileSize) return;
    throw nitf::Error("nitf:truncated",
                      "image " + std::to_string(imageNumber) + ": the blocks this read needs end at byte " +
                          std::to_string(end) + ", but the file ends at " + std::to_string(fileSize) + ": " +
                          std::to_string(end - fileSize) +
                          " bytes are missing (--allow-truncated reads them as zeros)");
}

}  // namespace velkor_cli
