// output/output_array.h
//
// The output array: output rows x output columns x bands, rows fastest,
// its element class chosen from bitsPerSample and pixelType. The class
// tells the host how to read an element's bits; nothing is converted.
#pragma once

#include <cstdint>

#include "host/hz.h"
#include "request/descriptor.h"
#include "request/region.h"

using OutputClass = hzClassID;

// Closes the input file before raising velkor::badSampleFormat (pixel type
// not 1, 2 or 3) or velkor::badBitsPluSampleCombo (no class for the pair).
OutputClass selectOutputClass(const ImageDescriptor* descriptor);
// Closes the input file and raises velkor::badSampleFormat for a sampling
// increment of 0, before anything divides by it.
hzArray* createOutputArray(const RegionOfInterest* region, const ImageDescriptor* descriptor);
// r + R x (c + C x b), from the dimensions the array itself reports; 64-bit
// so outputs of more than 2^32 elements are addressed right.
inline uint64_t outputElementIndex(const hzArray* output, uint32_t row, uint32_t column, uint32_t band)
{
    const size_t* dims = output->get_dimensions();
    return row + dims[0] * (column + dims[1] * uint64_t(band));
}
