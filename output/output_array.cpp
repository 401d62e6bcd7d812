// output/output_array.cpp
//
// Choosing the output class (by the published table of
// host/layout_contract.h) and creating the array.
#include "output/output_array.h"

#include "host/errors.h"
#include "host/layout_contract.h"
#include "request/input_file.h"

using namespace layout_contract;

namespace {

[[noreturn]] void raiseBadSampleFormat() { closeInputFileAndRaise(velkor::badSampleFormat()); }

}  // namespace

OutputClass selectOutputClass(const ImageDescriptor* descriptor)
{
    const OutputClassChoice choice = outputClassFor(descriptor->bitsPerSample, descriptor->pixelType);
    switch (choice.refusal) {
    case OutputRefusal::None: return choice.classId;
    case OutputRefusal::SampleFormat: raiseBadSampleFormat();
    case OutputRefusal::BitsAndFormat: closeInputFileAndRaise(velkor::badBitsPluSampleCombo());
    case OutputRefusal::BitDepth: break;  // the gateway turns these away before any file is open
    }
    closeInputFileAndRaise(vekrol::unsupportedBitDepth(static_cast<int64_t>(descriptor->bitsPerSample)));
}

hzArray* createOutputArray(const RegionOfInterest* region, const ImageDescriptor* descriptor)
{
    if (region->rowIncr == 0 || region->colIncr == 0) raiseBadSampleFormat();
    // An image of width or height 0 has no columns or rows, region or not.
    const uint32_t rows = descriptor->imageHeight ? gridCount(region->rowStart, region->rowStop, region->rowIncr) : 0;
    const uint32_t columns = descriptor->imageWidth ? gridCount(region->colStart, region->colStop, region->colIncr) : 0;
    const size_t dimensions[3] = {rows, columns, descriptor->samplesPerPixel};
    const OutputClass outputClass = selectOutputClass(descriptor);
    return hzCreateNumericArray_730(3, dimensions, outputClass, hzREAL);
}
