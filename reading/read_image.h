// reading/read_image.h
//
// Reading the image data of the open input file into a new output array:
// the dispatch on the interleave letter and the four traversals, one per
// way a NITF image segment interleaves its bands.
#pragma once

#include <cstdint>

#include "host/hz.h"
#include "request/descriptor.h"
#include "request/region.h"

// `regionInput` is the call's second input, or null for the whole image.
hzArray* readImage(const ImageDescriptor* descriptor, const hzArray* regionInput);

hzArray* readBandInterleavedByBlock(const ImageDescriptor* d, const RegionOfInterest* region);
hzArray* readBandSequential(const ImageDescriptor* d, const RegionOfInterest* region);
hzArray* readBandInterleavedByPixel(const ImageDescriptor* d, const RegionOfInterest* region);
hzArray* readBandInterleavedByRow(const ImageDescriptor* d, const RegionOfInterest* region);
