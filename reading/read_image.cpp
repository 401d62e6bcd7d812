// reading/read_image.cpp
//
// The dispatch on the first letter of planarConfiguration. The region is
// decoded before the letter is looked at, and the output class is chosen
// only inside a traversal, so a bad letter is reported first.
#include "reading/read_image.h"

#include <string>

#include "host/errors.h"
#include "request/input_file.h"

hzArray* readImage(const ImageDescriptor* descriptor, const hzArray* regionInput)
{
    RegionOfInterest* region = decodeRegion(regionInput, descriptor);
    const char letter = descriptor->planarConfiguration[0];
    hzArray* output;
    if (letter == 'P') {
        output = readBandInterleavedByPixel(descriptor, region);
    } else if (letter == 'S') {
        output = readBandSequential(descriptor, region);
    } else if (letter == 'B') {
        output = readBandInterleavedByBlock(descriptor, region);
    } else if (letter == 'R') {
        output = readBandInterleavedByRow(descriptor, region);
    } else {
        closeInputFileAndRaise(velkor::badPlanarConfiguration(letter ? std::string(1, letter) : std::string()));
    }
    hzFree(region);
    return output;
}
