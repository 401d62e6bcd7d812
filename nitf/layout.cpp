// nitf/layout.cpp
//
// From a parsed image segment to what the module is given: the block
// geometry, the bytes the blocks occupy, the ten layout fields, and the check
// that the file holds all those bytes.
// The arithmetic is the module's published one (host/layout_contract.h).
#include <string>

#include "host/error_identifiers.h"

#include "host/layout_contract.h"
#include "nitf/header.h"
#include "nitf/parse_internal.h"

using namespace layout_contract;

namespace nitf {

bool isJpeg(const ImageSegment& image) { return image.ic == "C3" || image.ic == "M3"; }

bool isBilevel(const ImageSegment& image) { return image.ic == "C1" || image.ic == "M1"; }

bool isJ2k(const ImageSegment& image) { return image.ic == "C8" || image.ic == "M8"; }

bool hasCodec(const ImageSegment& image) { return isJpeg(image) || isBilevel(image) || isJ2k(image); }

// Returns 0 for a code it does not know, which assessBilevel turns into a refusal, so a bi-level
// image marked readable gives 1, 2 or 4.
int bilevelK(const std::string& comrat)
{
    // For an all-blank or empty COMRAT the search gives npos, and npos + 1 wraps to 0: the code
    // becomes empty and the result is 0.
    const std::string code = comrat.substr(0, comrat.find_last_not_of(' ') + 1);
    return code == "1D" ? 1 : code == "2DS" ? 2 : code == "2DH" ? 4 : 0;
}

// A stored 0 means one block spanning the image. The result is still 0 when NCOLS is 0, which
// assessBlockGrid refuses before it divides by it.
uint64_t blockWidth(const ImageSegment& image) { return image.nppbh == 0 ? image.ncols : image.nppbh; }

uint64_t blockHeight(const ImageSegment& image) { return image.nppbv == 0 ? image.nrows : image.nppbv; }

uint64_t bandBlockBytes(const ImageSegment& image)
{
    // The leading :: is needed: inside nitf the plain name finds this one-argument function and
    // hides the contract's.
    return ::bandBlockBytes(image.nbpp, blockWidth(image), blockHeight(image));
}

uint64_t requiredDataBytes(const ImageSegment& image)
{
    // Omitted blocks occupy nothing, so the furthest recorded end counts, not the geometry. With
    // 100-byte units and records 0, omitted, 100, the extent is 200, not 300.
    if (readsInBlockRuns(image)) return image.mask.recordedExtent;
    // Compressed blocks take what the segment gives them.
    if (hasCodec(image)) return image.dataLength;
    BlockStructure blocks;
    // Must be the same letter layoutFor passes on: a one-band IMODE R image 12 pixels wide at 1
    // bit is sized as B.
    blocks.mode = detail::moduleMode(image);
    blocks.bitsPerSample = image.nbpp;
    blocks.bands = image.bands;
    blocks.blockWidth = blockWidth(image);
    blocks.blockHeight = blockHeight(image);
    blocks.blocksAcross = image.nbpr;
    blocks.blocksDown = image.nbpc;
    return imageDataBytes(blocks);
}

uint64_t missingDataBytes(const ImageSegment& image, uint64_t fileSize)
{
    // The comparison keeps the unsigned subtraction from wrapping when the file ends before the
    // data starts.
    const uint64_t available = fileSize > image.dataOffset ? fileSize - image.dataOffset : 0;
    const uint64_t required = requiredDataBytes(image);
    return required > available ? required - available : 0;
}

uint64_t requiredDataEnd(const ImageSegment& image)
{
    const uint64_t required = requiredDataBytes(image);
    // 0 stands for "no bytes needed", as when every block is omitted, and not for an offset.
    return required == 0 ? 0 : sizeSum(image.dataOffset, required);
}

void checkDataPresent(const ImageSegment& image, uint64_t fileSize)
{
    const uint64_t missing = missingDataBytes(image, fileSize);
    if (missing == 0) return;
    throw Error(error_id::nitfTruncated, "image " + std::to_string(image.number) + ": the blocks need " +
                                             std::to_string(requiredDataBytes(image)) + " bytes from offset " +
                                             std::to_string(image.dataOffset) + ", but the file ends at " +
                                             std::to_string(fileSize) + ": " + std::to_string(missing) +
                                             " bytes are missing");
}

Layout layoutFor(const std::string& path, const ImageSegment& image)
{
    if (!image.readable) throw Error(image.refusal.identifier, image.refusal.message);
    Layout layout;
    layout.filename = path;
    layout.imageWidth = image.ncols;
    layout.imageHeight = image.nrows;
    layout.samplesPerPixel = image.bands;
    layout.bitsPerSample = image.nbpp;
    layout.planarConfiguration = std::string(1, detail::moduleMode(image));
    layout.offsetStart = static_cast<double>(image.dataOffset);
    layout.tileWidth = static_cast<double>(blockWidth(image));
    layout.tileHeight = static_cast<double>(blockHeight(image));
    // The final 1 covers INT and B; assessFormat has refused other types by now.
    layout.pixelType = image.pvtype == "SI" ? 2 : image.pvtype == "R" ? 3 : image.pvtype == "C" ? kComplexPixelType : 1;
    return layout;
}

// The reference points into file.images, so it lasts only as long as that vector is unchanged.
// Refused images are counted and returned too.
const ImageSegment& imageNumber(const NitfFile& file, int n)
{
    if (n < 1 || static_cast<size_t>(n) > file.images.size())
        throw Error(error_id::nitfImageNumber,
                    "image " + std::to_string(n) + " does not exist: the file has " +
                        (file.images.empty() ? std::string("no image segments")
                                             : std::to_string(file.images.size()) + " image segment" +
                                                   (file.images.size() == 1 ? "" : "s") + ", numbered from 1"));
    return file.images[static_cast<size_t>(n) - 1];
}

}  // namespace nitf
