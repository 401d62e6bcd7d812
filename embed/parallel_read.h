// embed/parallel_read.h
//
// Large reads split into stripes of whole block columns, read on several
// module instances at once (embed/pool.h) and joined into one output. The
// output is column-major (rows fastest, then columns, then bands), so each
// band of a stripe is one contiguous run of the whole output, and the
// joined array holds exactly the bytes one call for the whole region gives.
// A reader would get wrong: only plain inputs are split (whole numbers, a
// known interleave, a region inside the image); anything else, and any
// stripe that fails, goes to one call of the whole request, so errors and
// their messages are those of a single call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "embed/call.h"
#include "embed/inputs.h"
#include "embed/stripes.h"

namespace velkor_embed {

// What a layout and region ask for, when they are plain enough to split.
struct PlainRead {
    AxisRange rows, cols;
    uint64_t bands = 0;
    uint64_t blockWidth = 0, blockHeight = 0;
    char mode = 'B';
    uint16_t bitsPerSample = 0;
    uint64_t outputBytes() const;
    // Bytes of the blocks the region meets: what the module reads from the
    // file, the larger cost of a read with steps.
    uint64_t blockBytesMet() const;
};
std::optional<PlainRead> plainReadOf(std::span<const hzArray* const> inputs);
// The same for a typed layout and region (no host array decoded back).
std::optional<PlainRead> plainReadOf(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols);

// Reads from this size on (of output, or of blocks read from the file)
// are split when the pool has more than one thread. The stripes in flight hold about an eighth of the output beside
// it (stripes of output / (8 x threads)), so a split read needs little more
// memory than its output.
inline constexpr uint64_t kParallelReadBytes = uint64_t(64) << 20;
// Tests split small reads too: sets the size from which reads are split
// and the largest stripe (0 for the defaults above).
void setParallelReadSizesForTests(uint64_t fromBytes, uint64_t stripeBytes);
// The size from which reads are split now (kParallelReadBytes unless a test set another).
uint64_t parallelReadFromBytes();

// The call of the process's module for `inputs` (the layout, then the
// region): split over the pool when large and plain, else one call on one
// lent instance. Throws hz::Error with the call's identifier on failure.
ModuleOutput callModulePooled(std::span<const hzArray* const> inputs, ByteOrder stored);
// The pool's call of a typed layout and region, split as above; the output's
// depth is the layout's.
ModuleOutput callLayoutPooled(const nitf::Layout& layout, const AxisRange& rows, const AxisRange& cols,
                              ByteOrder stored);
// One call on one lent instance, never split: for callers that split
// themselves (the tool's striped writer).
ModuleOutput callModuleOnOneInstance(std::span<const hzArray* const> inputs, ByteOrder stored);

// Bytes per stripe for an output of `outputBytes` split over the pool: about
// four stripes per thread, so threads that finish early take more, and at
// most `largest` (exactly `largest` on a pool of one).
uint64_t stripeBytesFor(uint64_t outputBytes, uint64_t largest);

}  // namespace velkor_embed
