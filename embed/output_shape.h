// embed/output_shape.h
//
// The shape of the module's output for a pair of inputs, decoded as the
// module decodes them: the fields narrowed by host/layout_contract.h,
// starts and finite stops clamped to the image, an infinite stop meaning
// the last row or column, an image of width or height 0 giving no columns
// or rows. A front end asks before the call to refuse an output it cannot
// write (a PNG too large for the format) without reading the pixels.
// A reader would get wrong: an empty answer is no refusal; it means the
// module would turn the inputs away itself, and should be left to say why.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/host_runtime.h"

namespace velkor_embed {

struct OutputShape {
    uint32_t rows = 0, cols = 0;
    uint16_t bands = 0;
};

// Empty when the module would fail before making its output: a layout or
// region field missing or mistyped, a bit depth, pixel type or interleave
// letter it refuses, or an increment of 0.
std::optional<OutputShape> predictOutputShape(const hzArray& layout, const hzArray* region);

}  // namespace velkor_embed
