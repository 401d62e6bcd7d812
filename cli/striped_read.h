// cli/striped_read.h
//
// Large .npy reads in column stripes. The output is column-major, so each
// band of a stripe of output columns is one run of the final file. Stripes
// are read on the pool's threads (embed/pool.h), each on its own module
// instance, and each is written into its place with pwrite as soon as it
// is read, so the tool holds about one stripe per thread, never the whole
// output. Stripes are whole block columns, so no block is read twice.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/region_text.h"
#include "embed/stripes.h"
#include "runtime/host_runtime.h"

namespace velkor_cli {

using velkor_embed::AxisStripe;

// Reads one stripe: the module's output for these columns (called from
// several threads at once).
using StripeReader = std::function<hz::Array(const AxisRange& cols)>;
// The NPY type string of the module's output.
using DescrOf = std::function<std::string(const hzArray& output)>;

// A stripe as read: its elements, column-major, and their NPY type string
// (the same for every stripe).
struct StripeSamples {
    hz::Storage storage;
    std::string descr;
};
using StripeSamplesReader = std::function<StripeSamples(const AxisRange& cols)>;

// Reads every stripe and writes the .npy of shape (rows, columns, bands)
// at `path` (elements of any width: complex ones too); nothing is left at
// `path` when a stripe or a write fails, the first stripe's failure in
// column order reported.
void writeStripedNpy(const std::string& path, uint32_t rows, uint32_t columns, uint32_t bands,
                     const std::vector<AxisStripe>& stripes, const StripeSamplesReader& read);

// The same from the module's outputs. Reads every stripe and writes the .npy of shape (rows, columns, bands)
// at `path`; nothing is left at `path` when a stripe or a write fails, and
// the failure reported is the first stripe's in column order.
// `swapWidth` 2, 4 or 8 reverses the bytes of each element of that width
// on the writing thread before the stripe is written (the swap to the
// machine's order costs no pass of its own); 0 writes them as read.
void writeStripedNpy(const std::string& path, uint32_t rows, uint32_t columns, uint32_t bands,
                     const std::vector<AxisStripe>& stripes, const StripeReader& read, const DescrOf& descrOf,
                     size_t swapWidth = 0);

}  // namespace velkor_cli
