// output/output_array.cpp
//
// Choosing the output class and creating the array.
#include "output/output_array.h"

#include "host/errors.h"
#include "request/input_file.h"

namespace {

// Five width rows (2-8, 9-16, 17-24, 25-32 and 64 bits) of three format
// columns (signed, unsigned, floating point); 0 means no class.
constexpr int kClassTable[15] = {
    hzINT8_CLASS,  hzUINT8_CLASS,  0,
    hzINT16_CLASS, hzUINT16_CLASS, 0,
    hzINT32_CLASS, hzUINT32_CLASS, hzSINGLE_CLASS,
    hzINT32_CLASS, hzUINT32_CLASS, hzSINGLE_CLASS,
    hzINT64_CLASS, hzUINT64_CLASS, hzDOUBLE_CLASS,
};

[[noreturn]] void raiseBadSampleFormat() { closeInputFileAndRaise(velkor::badSampleFormat()); }

}  // namespace

OutputClass selectOutputClass(const ImageDescriptor* descriptor)
{
    const unsigned bits = descriptor->bitsPerSample;
    if (bits == 1) return hzLOGICAL_CLASS;
    const unsigned row = bits == 64 ? 4 : (bits + 7) / 8 - 1;
    unsigned column;
    switch (descriptor->pixelType) {
    case 2: column = 0; break;
    case 1: column = 1; break;
    case 3: column = 2; break;
    default: raiseBadSampleFormat();
    }
    const int entry = kClassTable[column + 3 * row];
    if (entry == 0) closeInputFileAndRaise(velkor::badBitsPluSampleCombo());
    return static_cast<OutputClass>(entry);
}

hzArray* createOutputArray(const RegionOfInterest* region, const ImageDescriptor* descriptor)
{
    if (region->rowIncr == 0 || region->colIncr == 0) raiseBadSampleFormat();
    // An image of width or height 0 has no columns or rows, region or not.
    const uint32_t rows =
        descriptor->imageHeight ? gridCount(region->rowStart, region->rowStop, region->rowIncr) : 0;
    const uint32_t columns =
        descriptor->imageWidth ? gridCount(region->colStart, region->colStop, region->colIncr) : 0;
    const size_t dimensions[3] = {rows, columns, descriptor->samplesPerPixel};
    const OutputClass outputClass = selectOutputClass(descriptor);
    return hzCreateNumericArray_730(3, dimensions, outputClass, hzREAL);
}
