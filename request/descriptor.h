// request/descriptor.h
//
// The decoded first input: the image layout, one record per call, and the
// block geometry every traversal derives from it. The sample unpacker is
// chosen here, once per call, from bitsPerSample.
#pragma once

#include <cstdint>

#include "host/hz.h"
#include "host/layout_contract.h"

// The module speaks the published contract's names as its own.
using namespace layout_contract;

struct ImageDescriptor;

// Moves one sample (number `sampleNumber` of the buffer) into output
// element `elementIndex`.
using SampleUnpacker = void (*)(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                                const ImageDescriptor* descriptor);

struct ImageDescriptor {
    uint32_t imageWidth;
    uint32_t imageHeight;
    uint16_t samplesPerPixel;
    uint16_t bitsPerSample;
    uint16_t pixelType;
    char* planarConfiguration;
    char* filename;
    uint64_t offsetStart;  // 64-bit: see toOffsetField
    SampleUnpacker unpacker;
    uint32_t tileWidth;
    uint32_t tileHeight;
};

// A tileWidth or tileHeight of 0 means one block as wide or as high as the
// image. Sizes are exact 64-bit byte counts: a band-block of a large block
// does not wrap.
struct BlockGeometry {
    uint32_t blockWidth;
    uint32_t blockHeight;
    uint64_t bandBlockBytes;
};

ImageDescriptor* decodeImageDescriptor(const hzArray* layout);
// The unpacker for a bit depth; null for the depths checkBitDepth rejects.
SampleUnpacker chooseUnpacker(uint16_t bitsPerSample);
// Raises vekrol::unsupportedBitDepth unless bitsPerSample is 1 to 32 or 64.
void checkBitDepth(const ImageDescriptor* descriptor);
void freeImageDescriptor(ImageDescriptor* descriptor);
// Needs the file open: a failed allocation closes it before raising.
BlockGeometry* makeBlockGeometry(const ImageDescriptor* descriptor);

// A host block (hzMalloc) of exactly `byteCount` bytes, never null: when
// the host has no block, or the count is more than its 32-bit allocator
// can be asked for, closes the input file if it is open and raises
// velkor::memoryAllocation with the exact count.
void* allocateOrRaise(uint64_t byteCount);
