// cli/striped_read.h
//
// Large .npy reads in column stripes. The output is column-major, so each
// band of a stripe of output columns is one run of the final file. While
// the module reads the next stripe, the last one is written into its place
// with pwrite, so writing a large output costs little beyond reading it,
// and the tool holds two stripes instead of the whole output.
// Stripes are whole block columns, so no block is read twice.
// Relies on: cli/region_text.h, cli/output_file.h, runtime/host_runtime.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/region_text.h"
#include "runtime/host_runtime.h"

namespace velkor_cli {

struct ColumnStripe {
    uint32_t firstOutputColumn;
    AxisRange cols;  // the stripe's columns, in image coordinates
};

// Groups the output columns of `cols` into stripes of whole block columns
// holding about `stripeBytes` of output each (at least one block column).
std::vector<ColumnStripe> planColumnStripes(const AxisRange& cols, uint64_t blockWidth,
                                            uint64_t bytesPerOutputColumn, uint64_t stripeBytes);

// Reads one stripe: the module's output for these columns.
using StripeReader = std::function<hz::Array(const AxisRange& cols)>;
// The NPY type string of the module's output.
using DescrOf = std::function<std::string(const hzArray& output)>;

// Reads every stripe and writes the .npy of shape (rows, columns, bands)
// at `path`; nothing is left at `path` when a stripe or a write fails.
// `swapWidth` 2, 4 or 8 reverses the bytes of each element of that width
// on the writing thread before the stripe is written (the swap to the
// machine's order costs no pass of its own); 0 writes them as read.
void writeStripedNpy(const std::string& path, uint32_t rows, uint32_t columns, uint32_t bands,
                     const std::vector<ColumnStripe>& stripes, const StripeReader& read, const DescrOf& descrOf,
                     size_t swapWidth = 0);

}  // namespace velkor_cli
