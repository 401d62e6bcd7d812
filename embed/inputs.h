// embed/inputs.h
//
// The module's two inputs as host arrays. The layout is a one-element
// structure with the ten fields under the names the module reads; the
// region a two-element structure (rows, then columns) of start, incr and
// stop. Every front end that calls the module from a layout it knows (the
// tool, the tests, the benchmark) builds them here, so the field names live
// in one place on this side. Also how far into the file a read of a region
// reaches, by the module's own arithmetic (host/layout_contract.h).
// A reader would get wrong: the region is inclusive; stop is the last
// position taken, not one past it.
#pragma once

#include <cstdint>

#include "host/layout_contract.h"
#include "nitf/header.h"
#include "runtime/host_runtime.h"

namespace velkor_embed {

// The embedding layer speaks the published contract's names as its own.
using namespace layout_contract;

// The positions wanted along one axis, as the module's inclusive
// start/incr/stop: stop is the last position actually taken, and incr is 1
// when only one position is taken, so a huge step never reaches the
// module's 32-bit arithmetic.
struct AxisRange {
    uint32_t start = 0;
    uint32_t incr = 1;
    uint32_t stop = 0;
    uint32_t count() const { return (stop - start) / incr + 1; }
};

// Positions picked along one axis: `count` of them from `start`, `step`
// apart; count 0 picks none (an empty selection, which the module cannot
// be asked for).
struct AxisPick {
    uint32_t start = 0;
    uint32_t step = 1;
    uint32_t count = 0;
};

// The module's range of a pick of at least one position. The one rule of
// every front end: incr is 1 when only one position is taken.
AxisRange rangeOf(const AxisPick& pick);

// The ten layout fields under the names the module reads, in the order it
// lists them: each a number or a text member of nitf::Layout. Every front
// end that spells a layout (the module's input, the description, Python's
// dict) goes through this one table.
struct LayoutField {
    const char* name;
    double nitf::Layout::*number;     // null for a text field
    std::string nitf::Layout::*text;  // null for a number field
};
inline constexpr LayoutField kLayoutFields[] = {
    {"filename", nullptr, &nitf::Layout::filename},
    {"imageWidth", &nitf::Layout::imageWidth, nullptr},
    {"imageHeight", &nitf::Layout::imageHeight, nullptr},
    {"samplesPerPixel", &nitf::Layout::samplesPerPixel, nullptr},
    {"bitsPerSample", &nitf::Layout::bitsPerSample, nullptr},
    {"planarConfiguration", nullptr, &nitf::Layout::planarConfiguration},
    {"offsetStart", &nitf::Layout::offsetStart, nullptr},
    {"tileWidth", &nitf::Layout::tileWidth, nullptr},
    {"tileHeight", &nitf::Layout::tileHeight, nullptr},
    {"pixelType", &nitf::Layout::pixelType, nullptr},
};

hz::Array layoutInput(const nitf::Layout& l);

// The block structure the module derives from these layout fields (for the
// byte counts of host/layout_contract.h).
BlockStructure blockStructureOf(const nitf::Layout& l);

// The module's second input: element 0 the rows, element 1 the columns.
hz::Array regionInput(const AxisRange& rows, const AxisRange& cols);

// Bytes from offsetStart to the end of the last unit the module reads for
// the region: in mode R every band-row starts on a whole byte, in S the
// last band's pass is the last. Saturates at UINT64_MAX.
uint64_t neededDataBytes(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols);

}  // namespace velkor_embed
