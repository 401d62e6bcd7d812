// output/sample_runs.h
//
// The fast path of the unpackers: instead of one sample per call, a run
// mover takes a whole rectangle of wanted samples of one read unit (a
// RunPlan) and writes it into the column-major output. One mover per bit
// depth, chosen once per call like the unpacker; each writes exactly the
// bytes the per-sample unpacker of that depth would (request/unpack.h is
// the definition: whole-byte samples copied as stored, other widths
// unpacked most significant bit first into unsigned values).
#pragma once

#include <cstdint>

// The wanted samples of one read unit, resolved before any sample moves:
// wanted row i and wanted column j hold buffer sample
//   firstSample + i x rowStep + j x columnStep
// and go to output element
//   firstElement + i + j x columnStride.
struct RunPlan {
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint64_t firstSample = 0;
    uint64_t rowStep = 0;     // samples between wanted rows
    uint64_t columnStep = 0;  // samples between wanted columns
    uint64_t firstElement = 0;
    uint64_t columnStride = 0;  // elements between output columns: the output's row count
    // Mode P: above 1, the plan covers this many bands at once. Band k of
    // wanted (i, j) is sample firstSample + i x rowStep + j x columnStep + k
    // and goes to element firstElement + i + j x columnStride + k x bandStride.
    uint32_t interleave = 1;
    uint64_t bandStride = 0;
};

// `bufferBytes` is the size of the read unit in `buffer`: packed samples
// are fetched with 8-byte loads only where those stay inside it.
using RunMover = void (*)(void* elements, const uint8_t* buffer, uint64_t bufferBytes, const RunPlan& plan,
                          unsigned bitsPerSample);

// The mover for 1 to 32 and 64 bits; null for any other depth.
RunMover chooseRunMover(unsigned bitsPerSample);
