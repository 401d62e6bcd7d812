// codec/bilevel_stream.cpp
//
// See bilevel_stream.h. The block's stream is the only strip of a small
// TIFF that exists only as a header here and the stream's bytes where they
// already are: libtiff reads the two through client procedures, as one
// file. Each decode opens its own handle, so threads never share one, and
// the error and warning handlers are the handle's own (libtiff's options),
// never the process-wide ones the GeoTIFF writer's libtiff may use.
#include "codec/bilevel_stream.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <tiffio.h>

#include "codec/jpeg_stream.h"
#include "host/error_identifiers.h"

namespace velkor_codec {
namespace {

// The library's functions this decoder calls, resolved once.
struct TiffApi {
    TIFFOpenOptions* (*optionsAlloc)();
    void (*optionsFree)(TIFFOpenOptions*);
    void (*setErrorHandler)(TIFFOpenOptions*, TIFFErrorHandlerExtR, void*);
    void (*setWarningHandler)(TIFFOpenOptions*, TIFFErrorHandlerExtR, void*);
    void (*setMaxSingleMemAlloc)(TIFFOpenOptions*, tmsize_t);
    TIFF* (*clientOpen)(const char*, const char*, thandle_t, TIFFReadWriteProc, TIFFReadWriteProc, TIFFSeekProc,
                        TIFFCloseProc, TIFFSizeProc, TIFFMapFileProc, TIFFUnmapFileProc, TIFFOpenOptions*);
    tmsize_t (*readEncodedStrip)(TIFF*, uint32_t, void*, tmsize_t);
    void (*close)(TIFF*);
};

const std::string kTiffLibrary = VELKOR_TIFF_LIBRARY;

template <typename F>
void resolve(void* library, const char* name, F& function, std::string& missing)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function && missing.empty()) missing = name;
}

const TiffApi& tiffApi()
{
    static std::mutex mutex;
    static TiffApi api{};
    static bool loaded = false;
    const std::lock_guard<std::mutex> lock(mutex);
    if (loaded) return api;
    void* library = dlopen(kTiffLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        throw CodecError(error_id::codecLibrary,
                         "cannot load " + kTiffLibrary + ", the bi-level decoder: " + (why ? why : "?"));
    }
    std::string missing;
    resolve(library, "TIFFOpenOptionsAlloc", api.optionsAlloc, missing);
    resolve(library, "TIFFOpenOptionsFree", api.optionsFree, missing);
    resolve(library, "TIFFOpenOptionsSetErrorHandlerExtR", api.setErrorHandler, missing);
    resolve(library, "TIFFOpenOptionsSetWarningHandlerExtR", api.setWarningHandler, missing);
    resolve(library, "TIFFOpenOptionsSetMaxSingleMemAlloc", api.setMaxSingleMemAlloc, missing);
    resolve(library, "TIFFClientOpenExt", api.clientOpen, missing);
    resolve(library, "TIFFReadEncodedStrip", api.readEncodedStrip, missing);
    resolve(library, "TIFFClose", api.close, missing);
    if (!missing.empty()) {
        dlclose(library);
        throw CodecError(error_id::codecLibrary,
                         "cannot load " + kTiffLibrary + ", the bi-level decoder: it has no " + missing);
    }
    loaded = true;  // kept for the life of the process
    return api;
}

// A little-endian TIFF header and one directory of eleven entries.
constexpr size_t kEntries = 11;
constexpr size_t kHeaderBytes = 8 + 2 + kEntries * 12 + 4;
using TiffHeader = std::array<uint8_t, kHeaderBytes>;

void put16(uint8_t* at, uint32_t v) { at[0] = uint8_t(v), at[1] = uint8_t(v >> 8); }
void put32(uint8_t* at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); }

TiffHeader tiffHeaderFor(const BilevelExpectation& e, uint32_t streamBytes)
{
    TiffHeader h{};
    h[0] = h[1] = 'I';
    put16(&h[2], 42);
    put32(&h[4], 8);
    put16(&h[8], kEntries);
    constexpr uint16_t kShort = 3, kLong = 4;
    // Tags in ascending order, each a single value held in the entry.
    const std::array<std::array<uint32_t, 3>, kEntries> entries{{
        {TIFFTAG_IMAGEWIDTH, kLong, e.width},
        {TIFFTAG_IMAGELENGTH, kLong, e.height},
        {TIFFTAG_BITSPERSAMPLE, kShort, 1},
        {TIFFTAG_COMPRESSION, kShort, COMPRESSION_CCITTFAX3},
        {TIFFTAG_PHOTOMETRIC, kShort, PHOTOMETRIC_MINISWHITE},
        {TIFFTAG_FILLORDER, kShort, FILLORDER_MSB2LSB},
        {TIFFTAG_STRIPOFFSETS, kLong, uint32_t(kHeaderBytes)},
        {TIFFTAG_SAMPLESPERPIXEL, kShort, 1},
        {TIFFTAG_ROWSPERSTRIP, kLong, e.height},
        {TIFFTAG_STRIPBYTECOUNTS, kLong, streamBytes},
        {TIFFTAG_GROUP3OPTIONS, kLong, e.twoDimensional ? uint32_t(GROUP3OPT_2DENCODING) : 0u},
    }};
    for (size_t i = 0; i < kEntries; ++i) {
        uint8_t* at = &h[10 + i * 12];
        put16(at, entries[i][0]);
        put16(at + 2, entries[i][1]);
        put32(at + 4, 1);
        if (entries[i][1] == kShort) put16(at + 8, entries[i][2]);
        else put32(at + 8, entries[i][2]);
    }
    return h;  // the next directory's offset stays 0
}

// The file libtiff reads: the header, then the stream.
struct MemoryFile {
    const TiffHeader* header = nullptr;
    std::span<const uint8_t> stream;
    uint64_t position = 0;
    uint64_t size() const { return kHeaderBytes + stream.size(); }
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t wanted)
{
    auto& f = *static_cast<MemoryFile*>(handle);
    if (wanted <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t end = std::min(f.size(), f.position + uint64_t(wanted));
    uint64_t copied = 0;
    while (f.position < end) {
        const bool inHeader = f.position < kHeaderBytes;
        const uint8_t* from = inHeader ? f.header->data() + f.position : f.stream.data() + (f.position - kHeaderBytes);
        const uint64_t n = std::min(end, inHeader ? uint64_t(kHeaderBytes) : f.size()) - f.position;
        std::memcpy(out + copied, from, n);
        copied += n, f.position += n;
    }
    return tmsize_t(copied);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto& f = *static_cast<MemoryFile*>(handle);
    const uint64_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.size() : 0;
    f.position = base + offset;
    return f.position;
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size(); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }  // not mapped: libtiff reads
void unmapProc(thandle_t, void*, toff_t) {}

// The first message libtiff gives on this handle, error or warning.
struct Complaint {
    bool raised = false;
    char text[512] = {};
};

int keepComplaint(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto& c = *static_cast<Complaint*>(user);
    if (!c.raised) {
        c.raised = true;
        const int n = std::snprintf(c.text, sizeof c.text, "%s: ", module ? module : "libtiff");
        if (n >= 0 && size_t(n) < sizeof c.text) std::vsnprintf(c.text + n, sizeof c.text - size_t(n), format, args);
    }
    return 1;  // handled: nothing reaches libtiff's process-wide handlers (stderr)
}

// libtiff's own buffers for one block: the stream read whole, the coder's
// row state. Bounded, so a lying header cannot make it ask for more.
constexpr tmsize_t kLibraryAllocationLimit = tmsize_t(1) << 31;

}  // namespace

void decodeBilevel(std::span<const uint8_t> stream, const BilevelExpectation& expected, const std::string& where,
                   std::vector<uint8_t>& samples)
{
    const auto fail = [&where](const std::string& why) {
        throw CodecError(error_id::codecBadBilevel, where + ": " + why);
    };
    if (expected.width == 0 || expected.height == 0) fail("the block is empty");
    if (stream.empty()) fail("the block's stream is empty");
    // Every coded row starts with an EOL code of 12 bits, so a stream far
    // too short for the block's rows is refused before its rows are allocated.
    const uint64_t mostRows = uint64_t(stream.size()) * 8 / 12;
    if (expected.height > mostRows)
        fail("a stream of " + std::to_string(stream.size()) + " bytes codes at most " + std::to_string(mostRows) +
             " rows, the block has " + std::to_string(expected.height));
    if (stream.size() > uint64_t(UINT32_MAX) - kHeaderBytes)
        fail("the block's stream of " + std::to_string(stream.size()) + " bytes is larger than the decoder takes");
    const TiffApi& api = tiffApi();
    const TiffHeader header = tiffHeaderFor(expected, static_cast<uint32_t>(stream.size()));
    MemoryFile file{&header, stream, 0};
    Complaint complaint;
    TIFFOpenOptions* options = api.optionsAlloc();
    if (!options) throw std::bad_alloc();
    api.setErrorHandler(options, keepComplaint, &complaint);
    api.setWarningHandler(options, keepComplaint, &complaint);
    api.setMaxSingleMemAlloc(options, kLibraryAllocationLimit);
    TIFF* tiff = api.clientOpen("bi-level block", "rm", &file, readProc, writeProc, seekProc, closeProc, sizeProc,
                                mapProc, unmapProc, options);
    api.optionsFree(options);
    if (!tiff) fail(complaint.raised ? complaint.text : "libtiff cannot open the block");
    const uint64_t rowBytes = (uint64_t(expected.width) + 7) / 8;
    std::vector<uint8_t> packed;
    tmsize_t decoded = -1;
    try {
        packed.resize(rowBytes * expected.height);
        decoded = api.readEncodedStrip(tiff, 0, packed.data(), tmsize_t(packed.size()));
    } catch (...) {
        api.close(tiff);
        throw;
    }
    api.close(tiff);
    if (complaint.raised) fail(complaint.text);
    if (decoded < 0) fail("libtiff cannot decode the block");
    if (uint64_t(decoded) < packed.size())
        fail("the stream gives " + std::to_string(uint64_t(decoded) / rowBytes) + " rows, the block has " +
             std::to_string(expected.height));
    samples.resize(size_t(expected.width) * expected.height);
    for (uint64_t y = 0; y < expected.height; ++y) {
        const uint8_t* row = packed.data() + y * rowBytes;
        uint8_t* out = samples.data() + y * expected.width;
        for (uint64_t x = 0; x < expected.width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

}  // namespace velkor_codec
