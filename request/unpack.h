// request/unpack.h
//
// The six sample unpackers. Whole-byte samples (8, 16, 32, 64 bits) are
// copied byte for byte, keeping the file's byte order; every other width is
// unpacked most significant bit first into an unsigned value, never
// sign-extended and never converted, whatever the pixel type says.
// Bit and byte positions are 64-bit, so blocks past 512 MiB address right.
//
// One sample per call: these are the reference definition of a sample's
// bytes, used by the per-sample scatter (reading/scatter.h) that the run
// movers (output/sample_runs.h) are tested against, not by the reads.
#pragma once

#include <cstdint>

#include "request/descriptor.h"

void copySample8(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                 const ImageDescriptor* descriptor);
void copySample16(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                  const ImageDescriptor* descriptor);
void copySample32(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                  const ImageDescriptor* descriptor);
void copySample64(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                  const ImageDescriptor* descriptor);
void unpackBit(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
               const ImageDescriptor* descriptor);
void unpackBits(hzArray* output, uint64_t elementIndex, const uint8_t* buffer, uint64_t sampleNumber,
                const ImageDescriptor* descriptor);
