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

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>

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
    if (!done) throw CodecError(error_id::codecBadJpeg, where + ": " + message);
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
    return header;
}

void decodeJpeg(std::span<const uint8_t> stream, std::span<const uint8_t> tables, const JpegExpectation& expected,
                const std::string& where, std::vector<uint8_t>& samples)
{
    JpegHeader header;
    const size_t sampleBytes = expected.precision == 12 ? 2 : 1;
    samples.resize(size_t(expected.width) * expected.height * size_t(expected.components) * sampleBytes);
    detail::Job job;
    job.tables = tables.data();
    job.tablesBytes = tables.size();
    job.stream = stream.data();
    job.streamBytes = stream.size();
    job.decode = true;
    job.samples = samples.data();
    job.samplesBytes = samples.size();
    job.expected = expected;
    job.header = &header;
    run(job, expected.precision, where);
}

}  // namespace velkor_codec
