// embed/block_runs.h
//
// Reading an NM image whose block mask omits blocks (record 0xFFFFFFFF) or
// records them away from their sequential offsets. The module reads blocks
// in file order from one offset, so such an image is read as runs: within
// one block row, each longest stretch of present blocks that lie one after
// another in the file is one module call, with a layout whose offsetStart
// is the run's first block and whose image is the run's blocks, and the
// region mapped into it. A block row of many runs whose blocks lie close
// together on one grid of whole blocks (recorded in reverse, or with blocks
// omitted between them) is one call instead: the stretch of the file they
// occupy read as a one-block-row image, each block's columns copied from
// its place in it; the blocks of rows whose runs are many but scattered over
// the file are gathered and read in file order, each close stretch on one
// grid one call. The calls' outputs are copied into the final output,
// which starts filled with the pad value; only the block rows and
// columns the region meets are visited, and their records are read from
// the file block row by block row.
// A reader would get wrong: for a 1-bit image the output's storage is a
// uint8 array holding 0 and 1, and ModuleOutput::type says Logical, which is
// how both front ends hand it on (the host runtime makes no empty logical
// arrays); in IMODE S each band has its own records, so runs are per band.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "embed/call.h"
#include "embed/inputs.h"
#include "nitf/header.h"

namespace velkor_embed {

// The value omitted blocks read as: the mask's pad pixel code (TPXCD) when
// it gives one, else 0, as a sample bit pattern of NBPP bits.
uint64_t padValue(const nitf::ImageSegment& image);

// The module a read calls, and the options of each of its calls: the
// loaded module with the host's defaults unless a test or fuzzer gives a
// particular build (a tapped one) or fails an allocation of one call.
struct ModuleCalls {
    const hz::Module* module = nullptr;                   // null: loadedModule()
    std::function<hz::CallOptions(size_t call)> options;  // of the call-th call (0-based); null: defaults
};

// Reads rows x cols of `image` (which nitf::readsInBlockRuns) of the file
// at `path`. Bytes of a run past the end of the file read as zeros, as in
// any module read: a caller that refuses truncated files checks first
// (nitf::checkDataPresent). Throws hz::Error for a failed call and
// nitf::Error when the file cannot be opened or its records read; no
// descriptor stays open either way.
ModuleOutput readInBlockRuns(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                             const AxisRange& cols, const ModuleCalls& calls = {});

// The one read of a segment every front end makes: in block runs when the
// mask asks for it, else one module call with the segment's layout.
ModuleOutput readSegmentRegion(const std::string& path, const nitf::ImageSegment& image, const AxisRange& rows,
                               const AxisRange& cols, const ModuleCalls& calls = {});

}  // namespace velkor_embed
