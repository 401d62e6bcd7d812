// codec/jpeg_stream.cpp
//
// See jpeg_stream.h. The 8-bit decoder over libjpeg-turbo (its body is
// jpeg_job.inc), and the public functions, which pick the 8-bit or the
// 12-bit decoder (jpeg12_stream.cpp) by the precision expected. The
// library is loaded on the first decode (dlopen), so that a process
// reading only uncompressed images (the tool's start, its plain reads)
// never maps it.
#include "codec/jpeg_stream.h"

#include <dlfcn.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "codec/jpeg_job.h"
#include "host/error_identifiers.h"

namespace velkor_codec::detail {

// libjpeg-turbo's ABI 6.2 in Debian: libjpeg.so.62, unprefixed symbols.
#define VELKOR_JPEG_LIBRARY ("libjpeg.so." + std::to_string(JPEG_LIB_VERSION))
#define VELKOR_JPEG_PREFIX ""
#define VELKOR_JPEG_RUN runJob8
#include "codec/jpeg_job.inc"

}  // namespace velkor_codec::detail

namespace velkor_codec {
namespace {

constexpr size_t kMessageBytes = 512;

void run(detail::Job& job, int precision, const std::string& where)
{
    char message[kMessageBytes] = {};
    job.message = message;
    job.messageBytes = sizeof message;
    const bool done = precision == 12 ? detail::runJob12(job) : detail::runJob8(job);
    if (done) return;
    if (job.outOfMemory) throw std::bad_alloc();
    throw CodecError(error_id::codecBadJpeg, where + ": " + message);
}

// The sink of decodeJpegRows as the job calls it: an exception from the
// caller's function is kept and the decode stopped, so that it never
// unwinds through the decoder.
struct RowSink {
    const JpegRows* take = nullptr;
    std::exception_ptr failure;
};

bool takeRows(void* context, const uint8_t* rows, size_t pitch, uint32_t first, uint32_t count)
{
    auto* sink = static_cast<RowSink*>(context);
    try {
        (*sink->take)(rows, pitch, first, count);
        return true;
    } catch (...) {
        sink->failure = std::current_exception();
        return false;
    }
}

}  // namespace

JpegHeader readJpegHeader(std::span<const uint8_t> stream, std::span<const uint8_t> tables, const std::string& where,
                          int precision)
{
    JpegHeader header;
    detail::Job job;
    job.tables = tables.data();
    job.tablesBytes = tables.size();
    job.stream = stream.data();
    job.streamBytes = stream.size();
    job.header = &header;
    run(job, precision, where);
    for (int i = 0; i < job.samplingCount; ++i) header.sampling.emplace_back(job.sampling[i][0], job.sampling[i][1]);
    return header;
}

void decodeJpegRows(std::span<const uint8_t> stream, std::span<const uint8_t> tables, const JpegExpectation& expected,
                    const std::string& where, uint32_t batchRows, const JpegRows& take)
{
    JpegHeader header;
    batchRows = std::clamp<uint32_t>(batchRows, 1, detail::kMaxBatchRows);
    const size_t sampleBytes = expected.precision == 12 ? 2 : 1;
    // One cache line more than the rows need: a power-of-two pitch would
    // put a column of the batch into a few cache sets.
    const size_t rowBytes = size_t(expected.width) * size_t(expected.components) * sampleBytes;
    const size_t pitch = (rowBytes + 63) / 64 * 64 + 64;
    std::vector<uint8_t> batch(pitch * batchRows);
    RowSink sink{&take, nullptr};
    detail::Job job;
    job.tables = tables.data();
    job.tablesBytes = tables.size();
    job.stream = stream.data();
    job.streamBytes = stream.size();
    job.decode = true;
    job.batch = batch.data();
    job.batchBytes = batch.size();
    job.batchRows = batchRows;
    job.batchPitch = pitch;
    job.takeRows = takeRows;
    job.context = &sink;
    job.expected = expected;
    job.header = &header;
    try {
        run(job, expected.precision, where);
    } catch (...) {
        if (sink.failure) std::rethrow_exception(sink.failure);
        throw;
    }
}

void decodeJpeg(std::span<const uint8_t> stream, std::span<const uint8_t> tables, const JpegExpectation& expected,
                const std::string& where, std::vector<uint8_t>& samples)
{
    const size_t rowBytes = size_t(expected.width) * size_t(expected.components) * (expected.precision == 12 ? 2 : 1);
    samples.resize(rowBytes * expected.height);
    decodeJpegRows(stream, tables, expected, where, detail::kMaxBatchRows,
                   [&](const uint8_t* rows, size_t pitch, uint32_t first, uint32_t count) {
                       for (uint32_t i = 0; i < count; ++i)
                           std::memcpy(samples.data() + size_t(first + i) * rowBytes, rows + i * pitch, rowBytes);
                   });
}

}  // namespace velkor_codec
