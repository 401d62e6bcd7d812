// cli/striped_read.cpp
//
// See striped_read.h. Each worker reads a stripe and writes it; the file
// offsets of the stripes never overlap, so the writes need no lock.
#include "cli/striped_read.h"

#include "host/error_identifiers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "cli/cli_error.h"
#include "cli/npy_writer.h"
#include "cli/progress.h"
#include "embed/call.h"
#include "embed/pool.h"
#include "files/output_file.h"

namespace velkor_cli {
namespace {

void writeAt(int fd, const uint8_t* data, uint64_t bytes, uint64_t offset, const std::string& path)
{
    while (bytes > 0) {
        const ssize_t n = pwrite(fd, data, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw Failure(error_id::cliOutputFile,
                          "writing '" + path + "': " + (n < 0 ? std::strerror(errno) : "short write"));
        data += n;
        bytes -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

}  // namespace

void writeStripedNpy(const std::string& path, uint32_t rows, uint32_t columns, uint32_t bands,
                     const std::vector<AxisStripe>& stripes, const StripeSamplesReader& read)
{
    velkor_files::OutputFile file(path);
    const int fd = fileno(file.stream());
    std::once_flag headerWritten;
    uint64_t dataStart = 0;
    Progress progress("reading into " + path, stripes.size());
    velkor_embed::runParallel(stripes.size(), [&](size_t i) {
        const AxisStripe& stripe = stripes[i];
        const StripeSamples samples = read(stripe.range);
        // Every stripe's header is the same; the first one read writes it,
        // and every stripe waits for it to know where the data starts.
        std::call_once(headerWritten, [&] {
            const std::string header = npyHeader(samples.descr, {rows, columns, bands});
            writeAt(fd, reinterpret_cast<const uint8_t*>(header.data()), header.size(), 0, path);
            dataStart = header.size();
        });
        const uint64_t stripeColumns = stripe.range.count();
        const uint64_t elementBytes = samples.storage.bytes() / (uint64_t(rows) * stripeColumns * bands);
        // Band b of the stripe goes to output columns firstOutput
        // onward of band b: one contiguous run of the file.
        const uint64_t run = uint64_t(rows) * stripeColumns * elementBytes;
        for (uint32_t b = 0; b < bands; ++b) {
            const uint64_t column = uint64_t(columns) * b + stripe.firstOutput;
            writeAt(fd, static_cast<const uint8_t*>(samples.storage.data()) + b * run, run,
                    dataStart + column * rows * elementBytes, path);
        }
        progress.advance(1);
    });
    file.commit();
}

void writeStripedNpy(const std::string& path, uint32_t rows, uint32_t columns, uint32_t bands,
                     const std::vector<AxisStripe>& stripes, const StripeReader& read, const DescrOf& descrOf,
                     size_t swapWidth)
{
    writeStripedNpy(path, rows, columns, bands, stripes, [&](const AxisRange& cols) {
        hz::Array output = read(cols);
        StripeSamples samples;
        samples.descr = descrOf(*output);
        const uint64_t elementBytes = hz::bytesOf(*output) / (uint64_t(rows) * cols.count() * bands);
        // Swapped on the reading thread, which also writes the stripe: no pass of its own.
        if (swapWidth != 0 && elementBytes == swapWidth)
            velkor_embed::swapElementBytes(hz::dataOf(*output), hz::bytesOf(*output) / elementBytes, swapWidth);
        samples.storage = hz::takeStorage(*output);
        return samples;
    });
}

}  // namespace velkor_cli
