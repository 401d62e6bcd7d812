// codec/jpeg_stream.cpp
//
// See jpeg_stream.h. Every libjpeg call of one stream runs inside one
// function (runJob) that holds no object with a destructor, so that the
// error exit's longjmp back to it skips nothing that needed cleaning up;
// the decompressor is destroyed on both ways out.
#include "codec/jpeg_stream.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace velkor_codec {
namespace {

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void exitByJump(j_common_ptr info)
{
    auto* e = reinterpret_cast<ErrorExit*>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
}

// Warnings (corrupt data the library would decode around) fail the stream;
// trace messages are dropped. Nothing is printed.
void messageByJump(j_common_ptr info, int level)
{
    if (level < 0) exitByJump(info);
}

void noOutput(j_common_ptr) {}

// One stream's work: plain pointers only, read after runJob returns.
struct Job {
    const uint8_t* tables;
    size_t tablesBytes;
    const uint8_t* stream;
    size_t streamBytes;
    bool decode;
    uint8_t* samples;     // decode: room for width x height x components
    size_t samplesBytes;  // its size
    JpegExpectation expected;
    JpegHeader* header;  // filled from the stream's header
    char* message;       // the failure, when runJob returns false
    size_t messageBytes;
};

bool checkAgainst(const Job& job, jpeg_decompress_struct& d)
{
    const JpegExpectation& x = job.expected;
    const char* what = nullptr;
    if (d.image_width != x.width || d.image_height != x.height) what = "size";
    else if (d.data_precision != 8) what = "precision";
    else if (d.num_components != x.components || d.output_components != x.components) what = "component count";
    if (!what) return true;
    std::snprintf(job.message, job.messageBytes,
                  "the stream's %s differs from the subheader's: %ux%u pixels, %d components, %d-bit precision "
                  "(the block is %ux%u, %d component%s, 8-bit)",
                  what, d.image_width, d.image_height, d.num_components, d.data_precision, x.width, x.height,
                  x.components, x.components == 1 ? "" : "s");
    return false;
}

bool runJob(Job& job)
{
    ErrorExit e;
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&e.manager);
    e.manager.error_exit = exitByJump;
    e.manager.emit_message = messageByJump;
    e.manager.output_message = noOutput;
    e.message[0] = 0;
    bool created = false;
    if (setjmp(e.jump)) {
        if (created) jpeg_destroy_decompress(&d);
        std::snprintf(job.message, job.messageBytes, "%s", e.message);
        return false;
    }
    jpeg_create_decompress(&d);
    created = true;
    if (job.tablesBytes) {
        jpeg_mem_src(&d, job.tables, static_cast<unsigned long>(job.tablesBytes));
        jpeg_read_header(&d, FALSE);
        jpeg_abort_decompress(&d);  // keeps the tables read
    }
    jpeg_mem_src(&d, job.stream, static_cast<unsigned long>(job.streamBytes));
    jpeg_read_header(&d, TRUE);
    JpegHeader& h = *job.header;
    h.width = d.image_width;
    h.height = d.image_height;
    h.precision = d.data_precision;
    h.components = d.num_components;
    h.restartInterval = d.restart_interval;
    h.progressive = d.progressive_mode;
    h.sampling.clear();
    for (int i = 0; i < d.num_components; ++i)
        h.sampling.emplace_back(d.comp_info[i].h_samp_factor, d.comp_info[i].v_samp_factor);
    if (!job.decode) {
        jpeg_destroy_decompress(&d);
        return true;
    }
    d.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&d);
    if (!checkAgainst(job, d)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_start_decompress(&d);
    const size_t rowBytes = size_t(d.output_width) * size_t(d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = job.samples + size_t(d.output_scanline) * rowBytes;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

void run(Job& job, const std::string& where)
{
    char message[JMSG_LENGTH_MAX + 256];
    job.message = message;
    job.messageBytes = sizeof message;
    if (!runJob(job)) throw CodecError("codec:badJpeg", where + ": " + message);
}

}  // namespace

JpegHeader readJpegHeader(std::span<const uint8_t> stream, std::span<const uint8_t> tables, const std::string& where)
{
    JpegHeader header;
    Job job{};
    job.tables = tables.data();
    job.tablesBytes = tables.size();
    job.stream = stream.data();
    job.streamBytes = stream.size();
    job.header = &header;
    run(job, where);
    return header;
}

void decodeJpeg(std::span<const uint8_t> stream, std::span<const uint8_t> tables, const JpegExpectation& expected,
                const std::string& where, std::vector<uint8_t>& samples)
{
    JpegHeader header;
    samples.resize(size_t(expected.width) * expected.height * size_t(expected.components));
    Job job{};
    job.tables = tables.data();
    job.tablesBytes = tables.size();
    job.stream = stream.data();
    job.streamBytes = stream.size();
    job.decode = true;
    job.samples = samples.data();
    job.samplesBytes = samples.size();
    job.expected = expected;
    job.header = &header;
    run(job, where);
}

}  // namespace velkor_codec
