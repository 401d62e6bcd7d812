// cli/striped_read.cpp
//
// See striped_read.h. One stripe is written on a second thread while the
// next is read; the module itself stays single-threaded, and calls into it
// are serialized by the host runtime anyway.
#include "cli/striped_read.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "cli/cli_error.h"
#include "cli/npy_writer.h"
#include "cli/output_file.h"
#include "embed/call.h"

namespace velkor_cli {
namespace {

void writeAt(int fd, const uint8_t* data, uint64_t bytes, uint64_t offset, const std::string& path)
{
    while (bytes > 0) {
        const ssize_t n = pwrite(fd, data, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw Failure("cli:outputFile", "writing '" + path + "': " + (n < 0 ? std::strerror(errno) : "short write"));
        data += n;
        bytes -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

}  // namespace

std::vector<ColumnStripe> planColumnStripes(const AxisRange& cols, uint64_t blockWidth,
                                            uint64_t bytesPerOutputColumn, uint64_t stripeBytes)
{
    const uint64_t bw = blockWidth ? blockWidth : 1;
    const uint64_t perBlockColumn = std::max<uint64_t>(1, bw / cols.incr) * std::max<uint64_t>(1, bytesPerOutputColumn);
    const uint64_t span = bw * std::max<uint64_t>(1, stripeBytes / perBlockColumn);  // image columns per stripe
    std::vector<ColumnStripe> stripes;
    const uint64_t count = cols.count();
    for (uint64_t k = 0; k < count;) {
        // The stripe holding output column k ends where its group of block
        // columns ends; the next stripe starts at the next output column.
        const uint64_t x = cols.start + k * uint64_t(cols.incr);
        const uint64_t end = (x / span + 1) * span;  // first image column past the stripe
        const uint64_t last = std::min<uint64_t>(count - 1, (end - 1 - cols.start) / cols.incr);
        const uint32_t first = static_cast<uint32_t>(x);
        const uint32_t stop = static_cast<uint32_t>(cols.start + last * uint64_t(cols.incr));
        stripes.push_back({static_cast<uint32_t>(k), AxisRange{first, last > k ? cols.incr : 1, stop}});
        k = last + 1;
    }
    return stripes;
}

void writeStripedNpy(const std::string& path, uint32_t rows, uint32_t columns, uint32_t bands,
                     const std::vector<ColumnStripe>& stripes, const StripeReader& read, const DescrOf& descrOf,
                     size_t swapWidth)
{
    OutputFile file(path);
    const int fd = fileno(file.stream());
    uint64_t dataStart = 0;
    std::future<void> pending;
    for (const ColumnStripe& stripe : stripes) {
        hz::Array output = read(stripe.cols);
        if (!pending.valid()) {
            const std::string header = npyHeader(descrOf(*output), {rows, columns, bands});
            writeAt(fd, reinterpret_cast<const uint8_t*>(header.data()), header.size(), 0, path);
            dataStart = header.size();
        } else {
            pending.get();  // one stripe in flight at a time: two held at most
        }
        const uint64_t stripeColumns = stripe.cols.count();
        const uint64_t elementBytes = hz::bytesOf(*output) / (uint64_t(rows) * stripeColumns * bands);
        auto storage = std::make_shared<hz::Storage>(hz::takeStorage(*output));
        pending = std::async(std::launch::async, [=, &path] {
            // Band b of the stripe goes to output columns firstOutputColumn
            // onward of band b: one contiguous run of the file.
            const uint64_t run = uint64_t(rows) * stripeColumns * elementBytes;
            if (swapWidth != 0 && elementBytes == swapWidth)
                velkor_embed::swapElementBytes(storage->data(), run * bands / elementBytes, swapWidth);
            for (uint32_t b = 0; b < bands; ++b) {
                const uint64_t column = uint64_t(columns) * b + stripe.firstOutputColumn;
                writeAt(fd, static_cast<const uint8_t*>(storage->data()) + b * run, run,
                        dataStart + column * rows * elementBytes, path);
            }
        });
    }
    if (pending.valid()) pending.get();
    file.commit();
}

}  // namespace velkor_cli
