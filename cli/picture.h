// cli/picture.h
//
// Turns the module's output into 8-bit display samples: one band grey, three
// bands RGB. 1-bit samples are black and white; 2 to 7 bits are scaled to
// the full 0..255; 8-bit samples are shown as they are (signed ones offset
// by 128); wider samples, and floating point, are stretched per band between
// the 2nd and 98th percentile of the band's finite values, taken once for
// the whole picture from an even sample of it (PictureOptions chooses a
// fixed stretch or none instead). The picture is
// for looking at, not for measuring: the .npy output holds the values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/layout_contract.h"

namespace velkor_cli {

using layout_contract::ByteOrder;
using layout_contract::ElementKind;
using layout_contract::ElementType;

// The output array: column-major, rows fastest, then columns, then bands.
struct PictureSource {
    const void* data = nullptr;
    ElementType type{ElementKind::Unsigned, 1};
    ByteOrder order = ByteOrder::Big;
    size_t rows = 0, cols = 0, bands = 0;
    uint16_t bitsPerSample = 8;
};

struct Picture {
    size_t width = 0, height = 0;
    int channels = 1;             // 1 grey, 3 RGB
    bool bilevel = false;         // grey with only 0 and 255: written as 1-bit
    std::vector<uint8_t> pixels;  // row by row, channels interleaved
};

// Element `index` of `data` as a double.
double elementValue(const void* data, size_t index, ElementType type, ByteOrder order);

// The bands shown by default: the first, or the first three.
std::vector<size_t> defaultPictureBands(size_t bandCount);

// Lowest and highest value of the stretch of one band.
struct Stretch {
    double low = 0, high = 0;
};
// The 2nd and 98th percentile (nearest rank) of the finite values among
// `values`; {0, 0} when there are none.
Stretch percentileStretch(std::vector<double> values);
// One value on the 0..255 scale of a stretch: NaN and values at or below
// `low` give 0, values at or above `high` give 255.
uint8_t stretched(double value, const Stretch& s);

// How samples wider than 8 bits, and floating point, are shown. Percentiles:
// the default above. Fixed: `fixed` for every band (`--stretch LOW:HIGH`;
// also for 8-bit and narrower samples). None (`--no-stretch`): integers
// scaled from the full range of their stored depth, the bits per pixel
// the module reads (signed ones offset to start at 0), floating point from 0..1.
struct PictureOptions {
    enum class StretchRule { Percentiles, Fixed, None } rule = StretchRule::Percentiles;
    Stretch fixed;
};

// `bands` holds 1 or 3 band indices (0-based, each below s.bands). The
// rows are converted on the pool's threads (embed/pool.h).
Picture makePicture(const PictureSource& s, const std::vector<size_t>& bands, const PictureOptions& options = {});

}  // namespace velkor_cli
