// embed/output_shape.cpp
//
// See output_shape.h. Mirrors the module's decoding of the two inputs
// (the layout's ten fields, the region's six values) and its sizing of the
// output; the accessors raise hz::Error outside a call, which here means
// "no prediction".
#include "embed/output_shape.h"

#include <cmath>
#include <cstring>

#include "host/layout_contract.h"

using namespace layout_contract;

namespace velkor_embed {
namespace {

double number(const hzArray* structure, size_t element, const char* name)
{
    return hzGetScalar(hzGetField_730(structure, element, name));
}

// A text the module takes: of class char, without a NUL inside.
bool isText(const hzArray* value)
{
    // The class is checked before the bytes are looked at, and an empty text passes without a
    // memchr.
    if (hz::classOf(*value) != hzCHAR_CLASS) return false;
    const size_t bytes = hz::bytesOf(*value);
    return bytes == 0 || !std::memchr(hz::dataOf(*value), 0, bytes);
}

// With dimension 512, a value of 600 becomes 511. With dimension 0 the subtraction wraps to
// UINT32_MAX, so the caller must discard the result for an empty axis.
uint32_t clampToDimension(uint32_t value, uint32_t dimension) { return value >= dimension ? dimension - 1 : value; }

// Infinity is caught before toField32, so the last position does not depend on how that conversion
// treats it.
uint32_t stopValue(double v, uint32_t dimension)
{
    return std::isinf(v) ? dimension - 1 : clampToDimension(toField32(v), dimension);
}

// Both ends are included: 0 to 9 by 4 takes 0, 4 and 8, and 9 / 4 + 1 is 3. The start > stop test
// keeps the unsigned subtraction from wrapping, and incr must not be 0.
uint32_t gridCount(uint32_t start, uint32_t stop, uint32_t incr)
{
    return start > stop ? 0 : (stop - start) / incr + 1;
}

}  // namespace

std::optional<OutputShape> predictOutputShape(const hzArray& layout, const hzArray* region)
{
    try {
        const hzArray* filename = hzGetField_730(&layout, 0, "filename");
        const uint32_t width = toField32(number(&layout, 0, "imageWidth"));
        const uint32_t height = toField32(number(&layout, 0, "imageHeight"));
        const uint16_t bands = toField16(number(&layout, 0, "samplesPerPixel"));
        const uint16_t bits = toField16(number(&layout, 0, "bitsPerSample"));
        const hzArray* interleave = hzGetField_730(&layout, 0, "planarConfiguration");
        // These values do not affect the shape. They are read only so that a field the accessors
        // reject raises hz::Error and ends in an empty answer.
        for (const char* name : {"offsetStart", "tileWidth", "tileHeight"}) (void)number(&layout, 0, name);
        const uint16_t pixelType = toField16(number(&layout, 0, "pixelType"));
        if (!isText(filename) || !isText(interleave) || hz::bytesOf(*interleave) == 0) return std::nullopt;
        // Only the first letter is tested. The checks above matter here: there is a byte to read,
        // and it is not NUL, which strchr would match at the end of the list.
        if (!std::strchr("BSPR", *static_cast<const char*>(hz::dataOf(*interleave)))) return std::nullopt;
        if (outputClassFor(bits, pixelType).refusal != OutputRefusal::None) return std::nullopt;

        // Without a region the whole image is taken. A height or width of 0 wraps the stop to
        // UINT32_MAX, which the shape below ignores.
        uint32_t rowStart = 0, rowIncr = 1, rowStop = height - 1, colStart = 0, colIncr = 1, colStop = width - 1;
        if (region) {
            // Element 0 of the region is the rows and element 1 the columns. A start past the edge
            // moves to the last position instead of being refused.
            rowStart = clampToDimension(toField32(number(region, 0, "start")), height);
            colStart = clampToDimension(toField32(number(region, 1, "start")), width);
            rowIncr = toField32(number(region, 0, "incr"));
            colIncr = toField32(number(region, 1, "incr"));
            rowStop = stopValue(number(region, 0, "stop"), height);
            colStop = stopValue(number(region, 1, "stop"), width);
            // Must come before gridCount, which divides by the increments.
            if (rowIncr == 0 || colIncr == 0) return std::nullopt;
        }
        OutputShape shape;
        // An empty axis is decided by the dimension itself, because its clamped start and stop
        // have wrapped.
        shape.rows = height ? gridCount(rowStart, rowStop, rowIncr) : 0;
        shape.cols = width ? gridCount(colStart, colStop, colIncr) : 0;
        shape.bands = bands;
        return shape;
    } catch (const hz::Error&) {
        return std::nullopt;
    }
}

}  // namespace velkor_embed
