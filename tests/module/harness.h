// tests/module/harness.h
//
// Building the module's two inputs with the host runtime and calling the
// built module the way a host does.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "embed/inputs.h"
#include "embed/module.h"
#include "runtime/host_runtime.h"

namespace harness {

// The ten layout fields as the caller passes them, numbers as doubles, with
// defaults for a one-pixel 8-bit unsigned image in mode B.
struct Layout : nitf::Layout {
    Layout()
    {
        imageWidth = imageHeight = samplesPerPixel = 1;
        bitsPerSample = 8;
        planarConfiguration = "B";
        tileWidth = tileHeight = pixelType = 1;
    }
};

inline hz::Array layoutInput(const nitf::Layout& l) { return velkor_embed::layoutInput(l); }

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Axis {
    double start = 0, incr = 1, stop = kInf;
};

// Element 0 is the rows, element 1 the columns.
inline hz::Array regionInput(Axis rows, Axis cols)
{
    hz::Array s = hz::makeStruct(2, {"start", "incr", "stop"});
    const Axis axes[2] = {rows, cols};
    for (size_t e = 0; e < 2; ++e) {
        hz::setField(*s, e, "start", hz::makeScalar(axes[e].start));
        hz::setField(*s, e, "incr", hz::makeScalar(axes[e].incr));
        hz::setField(*s, e, "stop", hz::makeScalar(axes[e].stop));
    }
    return s;
}

inline const hz::Module& velkorModule() { return velkor_embed::moduleAt(VELKOR_MODULE_PATH); }

inline const hz::Module& tappedModule() { return velkor_embed::moduleAt(VELKOR_TAPPED_MODULE_PATH); }

inline hz::CallResult call(const hz::Module& m, std::vector<const hzArray*> inputs, const hz::CallOptions& o = {})
{
    return m.call(1, inputs, o);
}

// Open file descriptors of this process, to show a call leaves none open.
int openDescriptorCount();

// Dimensions of an output array.
inline std::vector<size_t> shapeOf(const hzArray& a)
{
    return std::vector<size_t>(a.get_dimensions(), a.get_dimensions() + hz::shapeOf(a).size());
}

}  // namespace harness
