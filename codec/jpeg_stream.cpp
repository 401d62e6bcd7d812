// codec/jpeg_stream.cpp
//
// See jpeg_stream.h. Every libjpeg call of one stream runs inside one
// function (runJob) that holds no object with a destructor, so that the
// error exit's longjmp back to it skips nothing that needed cleaning up;
// the decompressor is destroyed on both ways out. The library is loaded
// on the first decode (dlopen), so that a process reading only uncompressed
// images (the tool's start, its plain reads) never maps it.
#include "codec/jpeg_stream.h"

#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <jpeglib.h>

#include "host/error_identifiers.h"

namespace velkor_codec {
namespace {

// The library's functions this decoder calls, resolved once.
struct JpegApi {
    jpeg_error_mgr* (*std_error)(jpeg_error_mgr*);
    void (*CreateDecompress)(j_decompress_ptr, int, size_t);
    void (*mem_src)(j_decompress_ptr, const unsigned char*, unsigned long);
    int (*read_header)(j_decompress_ptr, boolean);
    void (*abort_decompress)(j_decompress_ptr);
    void (*calc_output_dimensions)(j_decompress_ptr);
    boolean (*start_decompress)(j_decompress_ptr);
    JDIMENSION (*read_scanlines)(j_decompress_ptr, JSAMPARRAY, JDIMENSION);
    boolean (*finish_decompress)(j_decompress_ptr);
    void (*destroy_decompress)(j_decompress_ptr);
};

// The shared library of the headers this was built with (libjpeg-turbo's
// ABI 6.2 in Debian: libjpeg.so.62).
const std::string kJpegLibrary = "libjpeg.so." + std::to_string(JPEG_LIB_VERSION);

template <typename F>
void resolve(void* library, const char* name, F& function, std::string& missing)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function && missing.empty()) missing = name;
}

const JpegApi& jpegApi()
{
    static std::mutex mutex;
    static JpegApi api{};
    static bool loaded = false;
    const std::lock_guard<std::mutex> lock(mutex);
    if (loaded) return api;
    void* library = dlopen(kJpegLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        throw CodecError(error_id::codecLibrary,
                         "cannot load " + kJpegLibrary + ", the JPEG decoder: " + (why ? why : "?"));
    }
    std::string missing;
    resolve(library, "jpeg_std_error", api.std_error, missing);
    resolve(library, "jpeg_CreateDecompress", api.CreateDecompress, missing);
    resolve(library, "jpeg_mem_src", api.mem_src, missing);
    resolve(library, "jpeg_read_header", api.read_header, missing);
    resolve(library, "jpeg_abort_decompress", api.abort_decompress, missing);
    resolve(library, "jpeg_calc_output_dimensions", api.calc_output_dimensions, missing);
    resolve(library, "jpeg_start_decompress", api.start_decompress, missing);
    resolve(library, "jpeg_read_scanlines", api.read_scanlines, missing);
    resolve(library, "jpeg_finish_decompress", api.finish_decompress, missing);
    resolve(library, "jpeg_destroy_decompress", api.destroy_decompress, missing);
    if (!missing.empty()) {
        dlclose(library);
        throw CodecError(error_id::codecLibrary,
                         "cannot load " + kJpegLibrary + ", the JPEG decoder: it has no " + missing);
    }
    loaded = true;  // kept for the life of the process
    return api;
}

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

bool runJob(const JpegApi& jpeg, Job& job)
{
    ErrorExit e;
    jpeg_decompress_struct d;
    d.err = jpeg.std_error(&e.manager);
    e.manager.error_exit = exitByJump;
    e.manager.emit_message = messageByJump;
    e.manager.output_message = noOutput;
    e.message[0] = 0;
    volatile bool created = false;  // read after the jump: must not live in a register
    if (setjmp(e.jump)) {
        if (created) jpeg.destroy_decompress(&d);
        std::snprintf(job.message, job.messageBytes, "%s", e.message);
        return false;
    }
    jpeg.CreateDecompress(&d, JPEG_LIB_VERSION, sizeof d);
    created = true;
    if (job.tablesBytes) {
        jpeg.mem_src(&d, job.tables, static_cast<unsigned long>(job.tablesBytes));
        jpeg.read_header(&d, FALSE);
        jpeg.abort_decompress(&d);  // keeps the tables read
    }
    jpeg.mem_src(&d, job.stream, static_cast<unsigned long>(job.streamBytes));
    jpeg.read_header(&d, TRUE);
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
        jpeg.destroy_decompress(&d);
        return true;
    }
    d.dct_method = JDCT_ISLOW;
    jpeg.calc_output_dimensions(&d);
    if (!checkAgainst(job, d)) {
        jpeg.destroy_decompress(&d);
        return false;
    }
    jpeg.start_decompress(&d);
    const size_t rowBytes = size_t(d.output_width) * size_t(d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = job.samples + size_t(d.output_scanline) * rowBytes;
        jpeg.read_scanlines(&d, &row, 1);
    }
    jpeg.finish_decompress(&d);
    jpeg.destroy_decompress(&d);
    return true;
}

void run(Job& job, const std::string& where)
{
    char message[JMSG_LENGTH_MAX + 256];
    job.message = message;
    job.messageBytes = sizeof message;
    const JpegApi& jpeg = jpegApi();
    if (!runJob(jpeg, job)) throw CodecError(error_id::codecBadJpeg, where + ": " + message);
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
