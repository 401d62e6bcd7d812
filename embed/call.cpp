// embed/call.cpp
//
// See call.h.
#include "embed/call.h"

#include "host/error_identifiers.h"

#include <cstring>

#include "embed/module.h"
#include "embed/parallel_read.h"

namespace velkor_embed {
namespace {

// Calls the module and wraps its array in a ModuleOutput, deriving the shape, element type and
// byte order that later steps rely on. The depth of the layout input, or the one the caller gives,
// decides the order recorded in the result. That recorded order is what swapToNative compares with
// the machine's before it reverses bytes in place through the width-specific swaps.
template <typename Word, Word (*Swap)(Word)>
void swapWords(void* data, size_t count)
{
    auto* p = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < count; ++i, p += sizeof(Word)) {
        Word w;
        // Copying through a local word keeps this valid for data that is not aligned for Word and
        // avoids aliasing trouble.
        std::memcpy(&w, p, sizeof w);
        w = Swap(w);
        std::memcpy(p, &w, sizeof w);
    }
}

uint16_t swap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

}  // namespace

std::string numpyTypeString(ElementType type, ByteOrder order)
{
    const char letter = type.kind == ElementKind::Logical    ? 'b'
                        : type.kind == ElementKind::Unsigned ? 'u'
                        : type.kind == ElementKind::Signed   ? 'i'
                                                             : 'f';
    // Single bytes have no order, so they get the neutral mark whatever order says; a signed
    // 2-byte type in big-endian order gives ">i2".
    const char mark = type.bytes == 1 ? '|' : order == ByteOrder::Big ? '>' : '<';
    return std::string{mark, letter} + std::to_string(type.bytes);
}

uint16_t bitsPerSampleOf(const hzArray& layout)
{
    try {
        // The class is tested first, so the field lookup below only ever sees a structure.
        if (hz::classOf(layout) != hzSTRUCT_CLASS) return 0;
        return toField16(hzGetScalar(hzGetField_730(&layout, 0, "bitsPerSample")));
    } catch (const hz::Error&) {
        return 0;
    }
}

ModuleOutput callModule(std::span<const hzArray* const> inputs, ByteOrder stored)
{
    return callModulePooled(inputs, stored);
}

ModuleOutput callModule(const hz::Module& module, std::span<const hzArray* const> inputs, ByteOrder stored,
                        const hz::CallOptions& options, std::optional<uint16_t> bitsPerSample)
{
    hz::CallResult result = module.call(1, inputs, options);
    if (!result.ok()) throw hz::Error(result.identifier, result.message);
    ModuleOutput out;
    // The array is moved before its shape and class are read, so everything below goes through
    // out.array, not result.output.
    out.array = std::move(result.output);
    const std::span<const size_t> shape = hz::shapeOf(*out.array);
    out.shape.assign(shape.begin(), shape.end());
    out.type = elementTypeOf(hz::classOf(*out.array));
    // Every caller needs an element type; a module that returns anything
    // else is broken, and this is the one place that says so.
    if (!out.type)
        throw hz::Error(error_id::readOutputClass,
                        "the module returned an array of class " + std::to_string(hz::classOf(*out.array)));
    // A depth given by the caller wins; without one, an empty input list or a null first input
    // counts as depth 0.
    out.bitsPerSample = bitsPerSample ? *bitsPerSample : inputs.empty() || !inputs[0] ? 0 : bitsPerSampleOf(*inputs[0]);
    out.order = outputByteOrder(out.bitsPerSample, stored);
    return out;
}

void swapElementBytes(void* data, size_t count, size_t width)
{
    switch (width) {
    case 2: swapWords<uint16_t, swap16>(data, count); break;
    case 4: swapWords<uint32_t, swap32>(data, count); break;
    case 8: swapWords<uint64_t, swap64>(data, count); break;
    default: break;
    }
}

void swapToNative(ModuleOutput& output)
{
    if (!output.type || output.order == nativeByteOrder() || output.type->bytes == 1) return;
    swapElementBytes(hz::dataOf(*output.array), hz::elementCount(*output.array), output.type->bytes);
    // Recording the new order makes a second call return early instead of swapping the bytes back.
    output.order = nativeByteOrder();
}

}  // namespace velkor_embed
