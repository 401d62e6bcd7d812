// request/descriptor.cpp
//
// Decoding the image layout into an ImageDescriptor, the bit-depth gate,
// and the block geometry. The ten fields are fetched in a fixed order; a
// missing or mistyped field is turned away by the host's own accessors.
#include "request/descriptor.h"

#include "host/errors.h"
#include "request/input_file.h"
#include "request/unpack.h"

namespace {

double numberField(const hzArray* layout, const char* name) { return hzGetScalar(hzGetField_730(layout, 0, name)); }

}  // namespace

SampleUnpacker chooseUnpacker(uint16_t bitsPerSample)
{
    switch (bitsPerSample) {
    case 1: return unpackBit;
    case 8: return copySample8;
    case 16: return copySample16;
    case 32: return copySample32;
    case 64: return copySample64;
    default: return (bitsPerSample >= 2 && bitsPerSample <= 31) ? unpackBits : nullptr;
    }
}

void* allocateOrRaise(uint64_t byteCount)
{
    if (byteCount <= UINT32_MAX)
        if (void* p = hzMalloc(static_cast<uint32_t>(byteCount))) return p;
    const uint64_t reported = byteCount > INT64_MAX ? INT64_MAX : byteCount;
    closeInputFileAndRaise(velkor::memoryAllocation(static_cast<int64_t>(reported)));
}

ImageDescriptor* decodeImageDescriptor(const hzArray* layout)
{
    auto* d = static_cast<ImageDescriptor*>(allocateOrRaise(sizeof(ImageDescriptor)));
    // The texts are null until made, so the record is consistent at every
    // point where the host might end the call.
    d->filename = nullptr;
    d->planarConfiguration = nullptr;
    d->filename = hzArrayToString(hzGetField_730(layout, 0, "filename"));
    d->imageWidth = toField32(numberField(layout, "imageWidth"));
    d->imageHeight = toField32(numberField(layout, "imageHeight"));
    d->samplesPerPixel = toField16(numberField(layout, "samplesPerPixel"));
    d->bitsPerSample = toField16(numberField(layout, "bitsPerSample"));
    d->planarConfiguration = hzArrayToString(hzGetField_730(layout, 0, "planarConfiguration"));
    d->offsetStart = toOffsetField(numberField(layout, "offsetStart"));
    d->tileWidth = toField32(numberField(layout, "tileWidth"));
    d->tileHeight = toField32(numberField(layout, "tileHeight"));
    d->pixelType = toField16(numberField(layout, "pixelType"));
    d->unpacker = chooseUnpacker(d->bitsPerSample);
    return d;
}

void checkBitDepth(const ImageDescriptor* descriptor)
{
    const uint16_t bits = descriptor->bitsPerSample;
    // 0 bits has no unpacker and no output class: it is turned away here,
    // before the file is touched, like the widths above 32.
    if (acceptedBitDepth(bits)) return;
    vekrol::unsupportedBitDepth err(static_cast<int64_t>(bits));
    hzErrMsgId(err);
}

void freeImageDescriptor(ImageDescriptor* descriptor)
{
    if (descriptor->filename) hzFree(descriptor->filename);
    if (descriptor->planarConfiguration) hzFree(descriptor->planarConfiguration);
    hzFree(descriptor);
}

BlockGeometry* makeBlockGeometry(const ImageDescriptor* descriptor)
{
    auto* g = static_cast<BlockGeometry*>(allocateOrRaise(sizeof(BlockGeometry)));
    // A block size of 0 is how NITF writes "one block spans the image". An
    // image of width 0 has no blocks; 1 keeps every division defined.
    g->blockWidth = descriptor->tileWidth ? descriptor->tileWidth : descriptor->imageWidth;
    g->blockHeight = descriptor->tileHeight ? descriptor->tileHeight : descriptor->imageHeight;
    if (g->blockWidth == 0) g->blockWidth = 1;
    if (g->blockHeight == 0) g->blockHeight = 1;
    g->bandBlockBytes = bandBlockBytes(descriptor->bitsPerSample, g->blockWidth, g->blockHeight);
    return g;
}
