// embed/call.h
//
// One call of the loaded module, and what its output is: the array with its
// shape, its element type and the true byte order of its bytes. The order
// comes from the published rule (host/layout_contract.h): 16-, 32- and
// 64-bit samples keep the order the file stores them in, every other depth
// is native; the bit depth is read from the layout input exactly as the
// module reads it.
// A reader would get wrong: `type` is empty only for a class the module
// never returns; each front end names that failure in its own words.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/layout_contract.h"
#include "runtime/host_runtime.h"

namespace velkor_embed {

// The embedding layer speaks the published contract's names as its own.
using namespace layout_contract;

struct ModuleOutput {
    hz::Array array;
    std::vector<size_t> shape;         // as the array reports it, first dimension fastest
    std::optional<ElementType> type;   // empty for a class that is not an output class
    ByteOrder order = ByteOrder::Big;  // the order the bytes are in
    uint16_t bitsPerSample = 0;        // as the module decoded it
};

// The bit depth exactly as the module decodes it from a layout input; 0
// when the field is not one number (a call then fails before any output).
uint16_t bitsPerSampleOf(const hzArray& layout);

// Calls the process's module with `inputs` (the layout first), on the pool
// (embed/parallel_read.h: a large plain read is split over instances). `stored` is the
// order of the file's multi-byte samples (big-endian in a NITF file).
// Throws hz::Error with the call's identifier when the call fails.
ModuleOutput callModule(std::span<const hzArray* const> inputs, ByteOrder stored);
// The same with a given module (tests and fuzzers of a particular build).
// `bitsPerSample`, when given, is the layout's depth as the caller knows it
// (typed); otherwise it is decoded from the layout input.
ModuleOutput callModule(const hz::Module& module, std::span<const hzArray* const> inputs, ByteOrder stored,
                        const hz::CallOptions& options = {}, std::optional<uint16_t> bitsPerSample = std::nullopt);

// The numpy type string of elements of this type in this order ("|u1",
// ">i2", "<f4", "|b1", ...), as an .npy header and numpy's dtype take it.
std::string numpyTypeString(ElementType type, ByteOrder order);

// The output in the machine's order: multi-byte elements swapped in place
// when they are not (the default of the tool and of Python).
void swapToNative(ModuleOutput& output);

// Reverses the bytes of each of `count` elements of `width` bytes (2, 4 or
// 8; any other width is left alone): one pass the compiler vectorizes, used
// for whole outputs and for the stripes of a large one.
void swapElementBytes(void* data, size_t count, size_t width);

}  // namespace velkor_embed
